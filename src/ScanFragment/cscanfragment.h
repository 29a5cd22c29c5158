#pragma once
// The scan engine. For now it holds the marker classifier; the scan thread
// joins it in this class.

#include <cstdint>

class CScanFragment
{
public:
    // Result codes of mfFindMarker.
    static constexpr int32_t MARKER_START = 0; // FF D8 with an acceptable header
    static constexpr int32_t MARKER_END = 1;   // FF D9
    static constexpr int32_t MARKER_NONE = 4;  // nothing among the examined positions

    // Smallest run of bytes a position needs ahead of it to be examined.
    static constexpr int32_t MARKER_LOOKAHEAD = 100;
    // Farthest byte the header walk may read, relative to the examined position.
    static constexpr int32_t MARKER_GUARD = 68608;

    // Examines pData[i] for i = 0, 1, ... while i + 100 <= i32Length and stops
    // at the first end marker (FF D9) or accepted start marker (FF D8 FF and a
    // header chain that reaches SOF0 or DHT over DQT, APPn and COM segments,
    // not APP1 first, not APP12 with payload 0x68 first, or that runs past
    // 3072 bytes). Stores the hit's position in *pOffset and returns
    // MARKER_START or MARKER_END; with no hit stores the first position not
    // examined (i32Length - 99, or 0 below 100) and returns MARKER_NONE.
    //
    // Guard contract: the header walk follows segment lengths without bounds
    // checks, so the caller must make pData[0 .. i32Length - 100 + 68608]
    // readable (68,608 bytes past the last position that may be examined).
    // Any byte content is legal within that contract.
    static int32_t mfFindMarker(const unsigned char *pData, int32_t i32Length, int32_t *pOffset);

    // The same classifier without vector instructions: what processors
    // without SSE2 run. Kept callable so that both paths can be compared.
    static int32_t mfFindMarkerPortable(const unsigned char *pData, int32_t i32Length, int32_t *pOffset);
};
