#include "jpegstreamdecoder.h"

#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <limits>

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
}

namespace
{
struct SErrorTrap
{
    jpeg_error_mgr sBase;
    std::jmp_buf aJump;
    int32_t i32Warnings;
    bool bRanOut; // the library met the end of the data and put in an end marker of its own
};

void mfFatal(j_common_ptr pInfo)
{
    std::longjmp(reinterpret_cast<SErrorTrap *>(pInfo->err)->aJump, 1);
}

// Warnings are what tells a damaged picture from a whole one; trace
// messages (positive levels) say nothing about the data.
void mfMessage(j_common_ptr pInfo, int i32Level)
{
    auto *pTrap = reinterpret_cast<SErrorTrap *>(pInfo->err);
    if (i32Level >= 0)
        return;
    ++pTrap->i32Warnings;
    if (pInfo->err->msg_code == JWRN_JPEG_EOF)
        pTrap->bRanOut = true;
}

void mfSilent(j_common_ptr) { }

// Pixels of a CMYK stream as the common encoders store them (inverted).
void mfCmykToRgb(const JSAMPLE *pIn, uchar *pOut, int32_t i32Width)
{
    for (int32_t x = 0; x < i32Width; ++x, pIn += 4, pOut += 3) {
        const int k = pIn[3];
        pOut[0] = uchar(pIn[0] * k / 255);
        pOut[1] = uchar(pIn[1] * k / 255);
        pOut[2] = uchar(pIn[2] * k / 255);
    }
}

// The whole-picture coefficient buffers the library allocates, zeroed, when
// the first scan starts: for a progressive stream, or one whose first scan
// leaves out a component. Read from the library's own parse of the header,
// so that bytes it skips on the way (junk before a marker) cannot hide the
// frame from the count. Valid once jpeg_read_header has returned.
int64_t mfCoefficientBufferBytes(const jpeg_decompress_struct *pInfo)
{
    if (!pInfo->progressive_mode && pInfo->comps_in_scan >= pInfo->num_components)
        return 0;
    int64_t i64Bytes = 0;
    for (int c = 0; c < pInfo->num_components; ++c) {
        const jpeg_component_info &sComp = pInfo->comp_info[c];
        const int64_t h = sComp.h_samp_factor, v = sComp.v_samp_factor;
        const int64_t i64Wide = (int64_t(sComp.width_in_blocks) + h - 1) / h * h;
        const int64_t i64High = (int64_t(sComp.height_in_blocks) + v - 1) / v * v;
        i64Bytes += i64Wide * i64High * DCTSIZE2 * int64_t(sizeof(JCOEF));
    }
    return i64Bytes;
}

// Everything that needs the setjmp frame lives in one function without
// objects that have destructors, so that a fatal error unwinds nothing.
bool mfRun(jpeg_decompress_struct *pInfo, SErrorTrap *pTrap, const unsigned char *pData, unsigned long ulLength,
           QSize sizeWanted, int32_t i32MaxSide, int64_t i64MaxPixels, int64_t i64MaxCoefficientBytes,
           SJpegStreamFacts *pOut, QImage *pImage, JSAMPLE **ppRow)
{
    if (setjmp(pTrap->aJump))
        return false;
    jpeg_mem_src(pInfo, pData, ulLength);
    if (jpeg_read_header(pInfo, TRUE) != JPEG_HEADER_OK)
        return false;
    const int64_t i64W = pInfo->image_width, i64H = pInfo->image_height;
    if (i64W <= 0 || i64H <= 0 || i64W > i32MaxSide || i64H > i32MaxSide || i64W * i64H > i64MaxPixels)
        return false;
    if (mfCoefficientBufferBytes(pInfo) > i64MaxCoefficientBytes)
        return false;
    pOut->i32Width = int32_t(i64W);
    pOut->i32Height = int32_t(i64H);

    // The largest reduction (1/8 at most) that still covers the wanted size.
    int32_t i32Denom = 8;
    while (i32Denom > 1
           && ((i64W + i32Denom - 1) / i32Denom < sizeWanted.width()
               || (i64H + i32Denom - 1) / i32Denom < sizeWanted.height()))
        i32Denom /= 2;
    pInfo->scale_num = 1;
    pInfo->scale_denom = unsigned(i32Denom);
    pInfo->dct_method = JDCT_IFAST;
    pInfo->do_fancy_upsampling = FALSE;
    pInfo->do_block_smoothing = FALSE;
    const bool bCmyk = pInfo->jpeg_color_space == JCS_CMYK || pInfo->jpeg_color_space == JCS_YCCK;
    pInfo->out_color_space = bCmyk ? JCS_CMYK : JCS_RGB;

    jpeg_start_decompress(pInfo);
    const int32_t i32OutW = int32_t(pInfo->output_width), i32OutH = int32_t(pInfo->output_height);
    *pImage = QImage(i32OutW, i32OutH, QImage::Format_RGB888);
    if (pImage->isNull())
        return false;
    if (bCmyk) {
        *ppRow = static_cast<JSAMPLE *>(std::malloc(size_t(i32OutW) * 4));
        if (!*ppRow)
            return false;
    }
    while (pInfo->output_scanline < pInfo->output_height) {
        const int32_t y = int32_t(pInfo->output_scanline);
        JSAMPROW pRow = bCmyk ? *ppRow : pImage->scanLine(y);
        if (jpeg_read_scanlines(pInfo, &pRow, 1) != 1)
            return false;
        if (bCmyk)
            mfCmykToRgb(*ppRow, pImage->scanLine(y), i32OutW);
    }
    // Reads on to the end-of-image marker behind the last scan.
    jpeg_finish_decompress(pInfo);
    const int64_t i64Consumed = int64_t(ulLength) - int64_t(pInfo->src->bytes_in_buffer);
    pOut->i64PictureLength = pTrap->bRanOut ? int64_t(ulLength) : i64Consumed;
    pOut->bComplete = pTrap->i32Warnings == 0 && !pTrap->bRanOut;
    return true;
}
} // namespace

bool mfDecodeJpegStream(const unsigned char *pData, int64_t i64Length, QSize sizeWanted, int32_t i32MaxSide,
                        int64_t i64MaxPixels, int64_t i64MaxCoefficientBytes, SJpegStreamFacts *pOut)
{
    if (!pData || !pOut || i64Length <= 0 || uint64_t(i64Length) > std::numeric_limits<unsigned long>::max())
        return false;
    jpeg_decompress_struct sInfo;
    SErrorTrap sTrap;
    sInfo.err = jpeg_std_error(&sTrap.sBase);
    sTrap.sBase.error_exit = mfFatal;
    sTrap.sBase.emit_message = mfMessage;
    sTrap.sBase.output_message = mfSilent;
    sTrap.i32Warnings = 0;
    sTrap.bRanOut = false;
    jpeg_create_decompress(&sInfo);
    QImage qImage;
    JSAMPLE *pRow = nullptr;
    SJpegStreamFacts sFacts;
    const bool bOk = mfRun(&sInfo, &sTrap, pData, static_cast<unsigned long>(i64Length), sizeWanted, i32MaxSide,
                           i64MaxPixels, i64MaxCoefficientBytes, &sFacts, &qImage, &pRow);
    jpeg_destroy_decompress(&sInfo);
    std::free(pRow);
    if (!bOk)
        return false;
    sFacts.qReduced = qImage;
    *pOut = sFacts;
    return true;
}
