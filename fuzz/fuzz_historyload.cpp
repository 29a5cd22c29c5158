// The history loaders fed arbitrary files in place of the current history:
// no crash, no read out of bounds, no unbounded allocation, and whatever
// they return holds usable paths. Random bytes rarely get past the
// encryption; fuzz_historysql reaches the decrypted content.

#include "historyfuzz.h"

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *pArgc, char ***pArgv)
{
    HistoryFuzz::setUp(pArgc, pArgv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pInput, size_t uSize)
{
    if (!HistoryFuzz::placeHistory(QByteArray(reinterpret_cast<const char *>(pInput), int(uSize))))
        return 0;
    HistoryFuzz::loadEverything();
    return 0;
}
