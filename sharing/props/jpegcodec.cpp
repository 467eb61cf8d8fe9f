/*
 * Measures, decodes and encodes JPEG data held in memory, each through a pair of functions. The
 * outer one owns the C++ objects and the libjpeg struct; the inner one holds the setjmp and makes
 * the library calls. A fatal libjpeg error jumps into the inner function, which returns false, and
 * the outer one destroys the struct before it throws. Results and the reason of a failure travel
 * back through the job structs and the message in TJpegError.
 */
#include "sharing/props/jpegcodec.h"

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

// libjpeg reports fatal errors through error_exit, which must not return: it jumps back to the
// setjmp of the routine that called into the library. Those routines keep every C++ object with a
// destructor declared before their setjmp, so the jump skips no destructor.

namespace {

// pub stays the first member: libjpeg only knows a pointer to it, which ErrorExit casts back to
// the whole struct.
struct TJpegError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// The same layout rule holds here, for the cast of cinfo->progress in ProgressMonitor.
struct TJpegProgress {
    jpeg_progress_mgr pub;
    int maxScans;
    bool tooManyScans;
};

void ErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void NoOutput(j_common_ptr, int) {} // warnings (damaged data that can be skipped) are not shown

// A progressive picture can hold any number of scans, each a pass over the whole picture: stop
// a file that uses that to make decoding last for ever.
void ProgressMonitor(j_common_ptr cinfo) {
    auto* progress = reinterpret_cast<TJpegProgress*>(cinfo->progress);
    if (cinfo->is_decompressor) {
        auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
        // With maxScans at 100, scan 100 still passes and scan 101 ends the decoding.
        if (dinfo->input_scan_number > progress->maxScans) {
            progress->tooManyScans = true;
            auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
            std::snprintf(err->message, sizeof err->message, "too many scans");
            std::longjmp(err->jump, 1);
        }
    }
}

// jpeg_std_error fills in all handlers, so the two replacements must come after it.
void InitError(TJpegError& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = NoOutput;
    err.message[0] = '\0';
}

[[noreturn]] void Fail(const char* message) {
    throw EInvalidGraphic(std::string("JPEG error: ") + message);
}

// Reads the header into cinfo. False with err.message set when libjpeg failed.
bool ReadHeader(jpeg_decompress_struct& cinfo, TJpegError& err, const std::string& bytes) {
    // setjmp gives 0 on the direct call; after a longjmp it gives 1 and the function ends here.
    if (setjmp(err.jump))
        return false;
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    return true;
}

// Holds pointers to objects of DecodeJpeg, so that Decode creates nothing a jump could leave
// undestroyed.
struct TDecodeJob {
    const std::string* bytes;
    const TPictureLimits* limits;
    int minWidth;
    int minHeight;
    TBitmap* out;
    bool tooLarge;
    std::vector<JSAMPLE>* row; // a CMYK row before conversion
};

bool Decode(jpeg_decompress_struct& cinfo, TJpegError& err, TJpegProgress& progress, TDecodeJob& job) {
    if (setjmp(err.jump))
        return false;
    jpeg_create_decompress(&cinfo);
    // libjpeg allocates its own buffers from the sizes in the header: bound them too.
    cinfo.mem->max_memory_to_use = 1024L * 1024 * 1024;
    // Set after jpeg_create_decompress, which clears the struct except for a few fields such as
    // err.
    cinfo.progress = &progress.pub;
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(job.bytes->data()),
                 static_cast<unsigned long>(job.bytes->size()));
    jpeg_read_header(&cinfo, TRUE);
    if (static_cast<std::uint64_t>(cinfo.image_width) * cinfo.image_height > job.limits->MaxSourcePixels) {
        job.tooLarge = true;
        return false;
    }
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    // libjpeg does not turn CMYK into RGB, so such pictures are taken as CMYK and converted below.
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    if (job.minWidth > 0 && job.minHeight > 0) {
        // The smallest of 1/8, 1/4, 1/2 that keeps the result at least as large as asked.
        for (unsigned denom = 8; denom > 1; denom /= 2) {
            // Rounds up as libjpeg does. For 4000 x 3000 with 800 x 600 asked, 1/8 gives 500 x
            // 375, too small, and 1/4 gives 1000 x 750, which is taken. If none fits, the full
            // size stays.
            if ((cinfo.image_width + denom - 1) / denom >= static_cast<unsigned>(job.minWidth) &&
                (cinfo.image_height + denom - 1) / denom >= static_cast<unsigned>(job.minHeight)) {
                cinfo.scale_num = 1;
                cinfo.scale_denom = denom;
                break;
            }
        }
    }
    // Works out the scaled size without decoding, so the second limit is checked before the bitmap
    // gets its memory.
    jpeg_calc_output_dimensions(&cinfo);
    if (static_cast<std::uint64_t>(cinfo.output_width) * cinfo.output_height > job.limits->MaxPixels) {
        job.tooLarge = true;
        return false;
    }
    jpeg_start_decompress(&cinfo);
    job.out->SetSize(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height));
    if (cmyk)
        job.row->resize(static_cast<std::size_t>(cinfo.output_width) * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        const int y = static_cast<int>(cinfo.output_scanline);
        // Three-byte pixels are decoded straight into the bitmap; CMYK needs four bytes a pixel
        // and goes through the spare row.
        JSAMPROW dest = cmyk ? job.row->data() : job.out->ScanLine(y);
        if (jpeg_read_scanlines(&cinfo, &dest, 1) != 1)
            break;
        if (cmyk) {
            // Stored the Adobe way when an Adobe marker is present: each byte is 255 - ink.
            std::uint8_t* d = job.out->ScanLine(y);
            const JSAMPLE* s = job.row->data();
            for (JDIMENSION x = 0; x < cinfo.output_width; ++x, s += 4, d += 3) {
                unsigned c = s[0], m = s[1], ye = s[2], k = s[3];
                if (!cinfo.saw_Adobe_marker) {
                    c = 255 - c;
                    m = 255 - m;
                    ye = 255 - ye;
                    k = 255 - k;
                }
                // All four values are now 255 - ink, and adding 127 rounds to the nearest: 201 *
                // 100 gives 20227 / 255 = 79, where plain division would give 78.
                d[0] = static_cast<std::uint8_t>((ye * k + 127) / 255);
                d[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
                d[2] = static_cast<std::uint8_t>((c * k + 127) / 255);
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

struct TEncodeJob {
    const TBitmap* in;
    int quality;
    unsigned char* buffer;
    unsigned long size;
};

bool Encode(jpeg_compress_struct& cinfo, TJpegError& err, TEncodeJob& job) {
    if (setjmp(err.jump))
        return false;
    jpeg_create_compress(&cinfo);
    // With a null buffer libjpeg allocates the output with malloc, hence the std::free in
    // EncodeJpeg.
    jpeg_mem_dest(&cinfo, &job.buffer, &job.size);
    cinfo.image_width = static_cast<JDIMENSION>(job.in->Width());
    cinfo.image_height = static_cast<JDIMENSION>(job.in->Height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    // Reads in_color_space and sets a default quality, so it belongs between those two settings.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, job.quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        auto row = const_cast<JSAMPROW>(job.in->ScanLine(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

} // namespace

void JpegSize(const std::string& bytes, int& width, int& height) {
    jpeg_decompress_struct cinfo{};
    TJpegError err{};
    InitError(err);
    cinfo.err = &err.pub;
    const bool ok = ReadHeader(cinfo, err, bytes);
    width = static_cast<int>(cinfo.image_width);
    height = static_cast<int>(cinfo.image_height);
    jpeg_destroy_decompress(&cinfo);
    if (!ok)
        Fail(err.message);
}

TBitmap DecodeJpeg(const std::string& bytes, const TPictureLimits& limits, int minWidth, int minHeight) {
    TBitmap out;
    std::vector<JSAMPLE> row;
    jpeg_decompress_struct cinfo{};
    TJpegError err{};
    InitError(err);
    cinfo.err = &err.pub;
    TJpegProgress progress{};
    progress.pub.progress_monitor = ProgressMonitor;
    progress.maxScans = limits.MaxScans;
    TDecodeJob job{&bytes, &limits, minWidth, minHeight, &out, false, &row};
    bool ok = false;
    try {
        ok = Decode(cinfo, err, progress, job);
    } catch (...) {
        // Covers C++ exceptions, such as a failed allocation of the row, which do not pass through
        // the setjmp.
        jpeg_destroy_decompress(&cinfo);
        throw;
    }
    jpeg_destroy_decompress(&cinfo);
    // Tested before ok: Decode also returns false for this case, but leaves the message empty.
    if (job.tooLarge)
        throw EInvalidGraphic("JPEG image is too large");
    if (!ok)
        Fail(err.message);
    return out;
}

std::string EncodeJpeg(const TBitmap& bitmap, int quality) {
    if (bitmap.Empty())
        throw EInvalidGraphic("Cannot encode an empty bitmap");
    jpeg_compress_struct cinfo{};
    TJpegError err{};
    InitError(err);
    cinfo.err = &err.pub;
    TEncodeJob job{&bitmap, quality < 1 ? 1 : (quality > 100 ? 100 : quality), nullptr, 0};
    const bool ok = Encode(cinfo, err, job);
    jpeg_destroy_compress(&cinfo);
    std::string out;
    if (ok && job.buffer)
        out.assign(reinterpret_cast<const char*>(job.buffer), job.size);
    // Freed before Fail can throw; a null pointer does no harm here.
    std::free(job.buffer);
    if (!ok)
        Fail(err.message);
    return out;
}
