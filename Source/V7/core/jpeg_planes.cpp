#include "core/jpeg_planes.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

std::function<void(const std::string &)> core::JPEGDecoderLog;

bool LoadJPEGLibrary() {
    return true;
}

namespace {

constexpr size_t SourceBufferSize = 4096;

// Reads up to Size bytes into Buffer; 0 at the end of the data.
using TByteSource = std::function<size_t(char *Buffer, size_t Size)>;

struct TPlaneErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

struct TPlaneSourceManager {
    jpeg_source_mgr pub;
    const TByteSource *read;
    JOCTET buffer[SourceBufferSize];
};

void LogMessage(j_common_ptr cinfo, const char *kind) {
    if (!core::JPEGDecoderLog)
        return;
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    core::JPEGDecoderLog(std::string(kind) + " [" + std::to_string(cinfo->err->msg_code) + "] " + text);
}

void OutputMessage(j_common_ptr cinfo) {
    LogMessage(cinfo, "OUTPUT");
}

void ErrorExit(j_common_ptr cinfo) {
    LogMessage(cinfo, "ERROR");
    cinfo->err->msg_code = 0;
    // libjpeg must not be re-entered after a fatal error: leave it for the caller's clean-up.
    std::longjmp(reinterpret_cast<TPlaneErrorManager *>(cinfo->err)->jump, 1);
}

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
    auto *src = reinterpret_cast<TPlaneSourceManager *>(cinfo->src);
    size_t n = (*src->read)(reinterpret_cast<char *>(src->buffer), SourceBufferSize);
    if (n == 0) {
        // The data ended: finish the image with an end-of-image marker.
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        n = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = n;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
    if (count <= 0)
        return;
    auto *src = cinfo->src;
    while (count > static_cast<long>(src->bytes_in_buffer)) {
        count -= static_cast<long>(src->bytes_in_buffer);
        FillInputBuffer(cinfo);
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= static_cast<size_t>(count);
}

// Every object that lives across the jump back from a fatal error is made before setjmp.
void DecodePlanes(const TByteSource &read, std::vector<uint8_t> &p0, std::vector<uint8_t> &p1, std::vector<uint8_t> &p2,
                  int &width, int &height, uint64_t maxPixels) {
    p0.clear();
    p1.clear();
    p2.clear();
    width = height = 0;
    std::vector<JSAMPLE> row;
    jpeg_decompress_struct cinfo;
    TPlaneErrorManager err;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.output_message = OutputMessage;
    if (setjmp(err.jump) == 0) {
        jpeg_create_decompress(&cinfo);
        auto *src = static_cast<TPlaneSourceManager *>((*cinfo.mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_PERMANENT, sizeof(TPlaneSourceManager)));
        src->pub.init_source = InitSource;
        src->pub.fill_input_buffer = FillInputBuffer;
        src->pub.skip_input_data = SkipInputData;
        src->pub.resync_to_restart = jpeg_resync_to_restart;
        src->pub.term_source = TermSource;
        src->pub.bytes_in_buffer = 0;
        src->pub.next_input_byte = nullptr;
        src->read = &read;
        cinfo.src = &src->pub;

        jpeg_read_header(&cinfo, TRUE);
        // A header may announce any size: more than the caller expects is not decoded.
        if (maxPixels != 0 && uint64_t(cinfo.image_width) * cinfo.image_height > maxPixels) {
            if (core::JPEGDecoderLog)
                core::JPEGDecoderLog("ERROR [0] image of " + std::to_string(cinfo.image_width) + " x " +
                                     std::to_string(cinfo.image_height) + " pixels is larger than expected");
            jpeg_destroy_decompress(&cinfo);
            return;
        }
        cinfo.out_color_space = JCS_RGB;
        cinfo.scale_num = 1;
        cinfo.scale_denom = 1;
        cinfo.dct_method = JDCT_FLOAT;
        cinfo.do_fancy_upsampling = TRUE;
        cinfo.do_block_smoothing = FALSE;
        cinfo.dither_mode = JDITHER_NONE;
        jpeg_start_decompress(&cinfo);

        const size_t w = cinfo.output_width, h = cinfo.output_height;
        p0.assign(w * h, 0);
        p1.assign(w * h, 0);
        p2.assign(w * h, 0);
        width = static_cast<int>(w);
        height = static_cast<int>(h);
        row.resize(w * 3);
        JSAMPROW rows[1] = {row.data()};
        while (cinfo.output_scanline < cinfo.output_height) {
            const size_t y = cinfo.output_scanline;
            if (jpeg_read_scanlines(&cinfo, rows, 1) != 1)
                break;
            uint8_t *d0 = p0.data() + y * w, *d1 = p1.data() + y * w, *d2 = p2.data() + y * w;
            for (size_t x = 0; x < w; ++x) {
                d2[x] = row[3 * x];
                d1[x] = row[3 * x + 1];
                d0[x] = row[3 * x + 2];
            }
        }
        jpeg_finish_decompress(&cinfo);
    }
    jpeg_destroy_decompress(&cinfo);
}

} // namespace

void DecodeJPEGPlanes(std::istream &Stream, std::vector<uint8_t> &Plane0, std::vector<uint8_t> &Plane1,
                      std::vector<uint8_t> &Plane2) {
    const TByteSource read = [&Stream](char *buffer, size_t size) -> size_t {
        if (!Stream.good())
            return 0;
        Stream.read(buffer, static_cast<std::streamsize>(size));
        return static_cast<size_t>(Stream.gcount());
    };
    int width = 0, height = 0;
    DecodePlanes(read, Plane0, Plane1, Plane2, width, height, 0);
}

void core::DecodeJPEGPlanes(std::string_view Bytes, std::vector<uint8_t> &Plane0, std::vector<uint8_t> &Plane1,
                            std::vector<uint8_t> &Plane2, int &Width, int &Height, uint64_t MaxPixels) {
    size_t pos = 0;
    const TByteSource read = [&](char *buffer, size_t size) -> size_t {
        const size_t n = std::min(size, Bytes.size() - pos);
        std::memcpy(buffer, Bytes.data() + pos, n);
        pos += n;
        return n;
    };
    DecodePlanes(read, Plane0, Plane1, Plane2, Width, Height, MaxPixels);
}
