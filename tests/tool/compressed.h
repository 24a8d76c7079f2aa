// Compressed fixtures for the tests of the tool's input: gzip, zstd, xz and
// bzip2 streams made with zlib, libzstd, liblzma and libbz2, as their
// programs write them.
#ifndef ORVOLOG_TEST_COMPRESSED_H
#define ORVOLOG_TEST_COMPRESSED_H

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvolog::test {

// A compressed stream of parts, flushed after each part as a live writer
// does, so that the bytes up to ends[k] decode to parts 0..k.
struct Compressed {
    std::string bytes;
    std::vector<size_t> ends;
};

inline Compressed gzipParts(const std::vector<std::string> &parts) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Compressed out;
    std::vector<char> buffer(1 << 16);
    for (size_t i = 0; i < parts.size(); ++i) {
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(parts[i].data()));
        z.avail_in = static_cast<uInt>(parts[i].size());
        const int flush = i + 1 == parts.size() ? Z_FINISH : Z_SYNC_FLUSH;
        do {
            z.next_out = reinterpret_cast<Bytef *>(buffer.data());
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, flush);
            out.bytes.append(buffer.data(), buffer.size() - z.avail_out);
        } while (z.avail_out == 0);
        out.ends.push_back(out.bytes.size());
    }
    deflateEnd(&z);
    return out;
}

// windowLog 0 leaves libzstd's choice.
inline Compressed zstdParts(const std::vector<std::string> &parts, int windowLog = 0) {
    ZSTD_CCtx *context = ZSTD_createCCtx();
    // With a checksum, as the zstd program writes, so any damage shows.
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, windowLog);
    Compressed out;
    std::vector<char> buffer(ZSTD_CStreamOutSize());
    for (size_t i = 0; i < parts.size(); ++i) {
        ZSTD_inBuffer input{parts[i].data(), parts[i].size(), 0};
        const ZSTD_EndDirective mode = i + 1 == parts.size() ? ZSTD_e_end : ZSTD_e_flush;
        size_t left = 0;
        do {
            ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
            left = ZSTD_compressStream2(context, &output, &input, mode);
            EXPECT_FALSE(ZSTD_isError(left));
            out.bytes.append(buffer.data(), output.pos);
        } while (left != 0);
        out.ends.push_back(out.bytes.size());
    }
    ZSTD_freeCCtx(context);
    return out;
}

// With a CRC64 check, as the xz program writes; preset 0 keeps the
// encoder's memory small (a dictionary of 256 KiB).
inline Compressed xzParts(const std::vector<std::string> &parts, uint32_t preset = 0) {
    lzma_stream stream = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_easy_encoder(&stream, preset, LZMA_CHECK_CRC64), LZMA_OK);
    Compressed out;
    std::vector<char> buffer(1 << 16);
    for (size_t i = 0; i < parts.size(); ++i) {
        stream.next_in = reinterpret_cast<const uint8_t *>(parts[i].data());
        stream.avail_in = parts[i].size();
        const lzma_action action = i + 1 == parts.size() ? LZMA_FINISH : LZMA_SYNC_FLUSH;
        lzma_ret rc = LZMA_OK;
        do {
            stream.next_out = reinterpret_cast<uint8_t *>(buffer.data());
            stream.avail_out = buffer.size();
            rc = lzma_code(&stream, action);
            EXPECT_TRUE(rc == LZMA_OK || rc == LZMA_STREAM_END) << rc;
            out.bytes.append(buffer.data(), buffer.size() - stream.avail_out);
        } while (rc == LZMA_OK);  // LZMA_STREAM_END: the flush or the stream is done
        out.ends.push_back(out.bytes.size());
    }
    lzma_end(&stream);
    return out;
}

// Each flush ends a block, which is where bzip2's decoder can hand out
// what the block holds.
inline Compressed bzip2Parts(const std::vector<std::string> &parts, int blockSize = 9) {
    bz_stream stream{};
    EXPECT_EQ(BZ2_bzCompressInit(&stream, blockSize, 0, 0), BZ_OK);
    Compressed out;
    std::vector<char> buffer(1 << 16);
    for (size_t i = 0; i < parts.size(); ++i) {
        stream.next_in = const_cast<char *>(parts[i].data());
        stream.avail_in = static_cast<unsigned>(parts[i].size());
        const int action = i + 1 == parts.size() ? BZ_FINISH : BZ_FLUSH;
        int rc = BZ_OK;
        do {
            stream.next_out = buffer.data();
            stream.avail_out = static_cast<unsigned>(buffer.size());
            rc = BZ2_bzCompress(&stream, action);
            EXPECT_GE(rc, 0) << rc;
            out.bytes.append(buffer.data(), buffer.size() - stream.avail_out);
        } while (rc == BZ_FLUSH_OK || rc == BZ_FINISH_OK);
        out.ends.push_back(out.bytes.size());
    }
    BZ2_bzCompressEnd(&stream);
    return out;
}

inline std::string gzip(const std::string &data) { return gzipParts({data}).bytes; }
inline std::string zstd(const std::string &data) { return zstdParts({data}).bytes; }
inline std::string xz(const std::string &data) { return xzParts({data}).bytes; }
inline std::string bzip2(const std::string &data) { return bzip2Parts({data}).bytes; }

}  // namespace orvolog::test

#endif  // ORVOLOG_TEST_COMPRESSED_H
