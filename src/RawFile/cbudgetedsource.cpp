/*
 * Serves whole positional reads from one opened source, each charged to a byte counter the caller
 * owns and refused once the budget cannot cover it.
 */
#include "cbudgetedsource.h"

#include "DeviceLibrary/kvbdevice.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

CBudgetedSource::CBudgetedSource(const char *pPath, int64_t i64Budget, int64_t *pRead)
    : m_i64Budget(i64Budget)
    , m_pRead(pRead)
{
    m_iFd = pPath ? ::open(pPath, O_RDONLY | O_CLOEXEC) : -1;
    m_i64Size = m_iFd >= 0 ? KVBfIODeviceSizeThroughPath(pPath) : 0;
}

CBudgetedSource::~CBudgetedSource()
{
    if (m_iFd >= 0)
        ::close(m_iFd);
}

bool CBudgetedSource::mfRead(int64_t i64At, unsigned char *p, int64_t n)
{
    // Written as n > size - at so that the check itself cannot overflow.
    if (i64At < 0 || n < 0 || i64At > m_i64Size || n > m_i64Size - i64At)
        return false;
    if (n > mfLeft()) {
        m_bSpent = true;
        return false;
    }
    for (int64_t i64Done = 0; i64Done < n;) {
        // pread may return fewer bytes than asked. An interrupted call is retried, and zero or an
        // error fails without charging the counter.
        const ssize_t k = ::pread(m_iFd, p + i64Done, size_t(n - i64Done), off_t(i64At + i64Done));
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        i64Done += k;
    }
    *m_pRead += n;
    return true;
}
