#pragma once
// The JPEG marker classifier: the scan engine runs it over its window to
// open and close candidates, and the raw-data checks run it to tell a
// picture inside a raw file's data from the data itself.

#include <cstdint>

class CMarkerFinder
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

    // How far past its start a candidate collects end markers: a picture
    // longer than this is never met whole by the scan.
    static constexpr int64_t CANDIDATE_REACH = 5 * 1024 * 1024;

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

    // mfFindMarker runs the widest of these that the processor has, chosen
    // once at start-up. Each stays callable so that all paths can be
    // compared: without vector instructions (what processors without SSE2
    // run), with 16-byte vectors, and with 32-byte vectors (the 16-byte
    // path where the processor lacks AVX2; see mfHasAvx2()).
    static int32_t mfFindMarkerPortable(const unsigned char *pData, int32_t i32Length, int32_t *pOffset);
    static int32_t mfFindMarkerSse2(const unsigned char *pData, int32_t i32Length, int32_t *pOffset);
    static int32_t mfFindMarkerAvx2(const unsigned char *pData, int32_t i32Length, int32_t *pOffset);
    static bool mfHasAvx2();
};
