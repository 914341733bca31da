/*
 * Turns HLSL source, from a file or from text made by the program, into serialized shader blobs
 * and reuses a stored copy while it still fits. LoadOrCompile picks the copy's path and compares
 * file times, LoadOrCompileText names the copy by its key, and both let ReadCopy decide whether
 * the content can be used. Otherwise both go through CompileInto and store the new blob with
 * WriteFileAtomically; a failed write does not spoil the compiled result. Calls share no state in
 * memory except the process-wide counters.
 */
#include "platform/hlsl/shader_cache.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include <unistd.h>

namespace platform::hlsl {

namespace fs = std::filesystem;

// Built on first use, so it can be called at any point of start-up. The members are atomics, so
// callers count without a lock.
CacheCounters &Counters() {
    static CacheCounters counters;
    return counters;
}

fs::path CompiledCopyPath(const fs::path &source) {
    return fs::path(source.string() + ".cso");
}

// "a.hlsl" with entry point "PSMain" gives "a.hlsl.PSMain.cso".
fs::path CompiledCopyPath(const fs::path &source, std::string_view entryPoint) {
    return fs::path(source.string() + "." + std::string(entryPoint) + ".cso");
}

namespace {

bool ReadAll(const fs::path &path, std::vector<uint8_t> &bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // Replaces what the caller had in the vector. An empty file is a success with no bytes.
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Writes a code point as one to four bytes: the lead byte tells the length, each later byte
// carries six bits. 0x20AC takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// start skips the byte-order mark. The loop needs two bytes per unit, so a single byte left at the
// end is dropped.
std::string Utf16ToUtf8(const std::vector<uint8_t> &b, size_t start, bool bigEndian) {
    std::string out;
    auto unit = [&](size_t i) -> uint32_t {
        return bigEndian ? (uint32_t(b[i]) << 8) | b[i + 1] : (uint32_t(b[i + 1]) << 8) | b[i];
    };
    for (size_t i = start; i + 1 < b.size(); i += 2) {
        uint32_t cp = unit(i);
        // A high surrogate is joined only with a low one right after it; the i + 3 test keeps that
        // second unit inside the buffer.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < b.size()) {
            const uint32_t lo = unit(i + 2);
            if (lo >= 0xDC00 && lo < 0xE000) {
                // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600. The extra step below skips the low half, which is already used.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            }
        }
        AppendUtf8(out, cp);
    }
    return out;
}

} // namespace

bool ReadShaderSource(const fs::path &path, std::string &text) {
    std::vector<uint8_t> b;
    if (!ReadAll(path, b))
        return false;
    // The size tests come first so that short files are not read past their end. Text without a
    // mark is taken over byte for byte.
    if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        text.assign(b.begin() + 3, b.end());
    else if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE)
        text = Utf16ToUtf8(b, 2, false);
    else if (b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF)
        text = Utf16ToUtf8(b, 2, true);
    else
        text.assign(b.begin(), b.end());
    return true;
}

bool WriteFileAtomically(const fs::path &path, const std::vector<uint8_t> &bytes) {
    std::random_device rd;
    // The temporary file lies beside the target because a rename replaces a file in one step only
    // within one file system. Process id and random number keep parallel writers from sharing a
    // temporary file.
    const fs::path tmp = fs::path(path.string() + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(rd()));
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Brings buffered data out now, so that a full disk shows in the stream state before the
        // rename and not at close.
        out.flush();
        if (!out) {
            out.close();
            std::error_code ec;
            fs::remove(tmp, ec);
            return false;
        }
    }
    std::error_code ec;
    // The stream's block has ended, so the file is closed and complete here. Readers of path see
    // either the old content or the new, not a mixture.
    fs::rename(tmp, path, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

namespace {

// A copy that holds this entry point and stage (and, with the source's text, its key).
bool ReadCopy(const fs::path &cso, std::string_view entryPoint, Stage stage, const std::string *text,
              std::vector<uint8_t> &bytes) {
    // The order matters: the fields of parsed count only after ParseBlob has accepted the bytes,
    // and the key, which needs the whole text, is computed last. After false, bytes may still hold
    // the rejected file.
    ShaderBlob parsed;
    return ReadAll(cso, bytes) && ParseBlob(bytes.data(), bytes.size(), parsed) && parsed.stage == stage &&
           parsed.entryPoint == entryPoint && (!text || parsed.key == CacheKey(*text, entryPoint, stage));
}

// The entry point "<source>.cso" holds, or nothing when it holds none that reads.
std::string EntryPointOfCopy(const fs::path &cso) {
    std::vector<uint8_t> bytes;
    ShaderBlob parsed;
    if (ReadAll(cso, bytes) && ParseBlob(bytes.data(), bytes.size(), parsed))
        return parsed.entryPoint;
    return {};
}

// The result of a copy that was used.
CacheResult FromCopy(std::vector<uint8_t> bytes) {
    CacheResult r;
    r.outcome = CacheOutcome::LoadedFromCache;
    r.blob = std::move(bytes);
    ++Counters().loaded;
    return r;
}

// Compiles the text into r; false when it does not compile (r says why).
bool CompileInto(std::string_view text, std::string_view entryPoint, Stage stage, CacheResult &r) {
    // Counted before the compile, so failed attempts are included.
    ++Counters().compiled;
    if (!CompileToBlob(text, entryPoint, stage, r.blob, r.errors)) {
        r.outcome = CacheOutcome::CompileFailed;
        return false;
    }
    r.outcome = CacheOutcome::Compiled;
    return true;
}

} // namespace

CacheResult LoadOrCompile(const fs::path &source, std::string_view entryPoint, Stage stage) {
    CacheResult r;
    std::error_code ec;
    // With an error code the test does not throw; a path that cannot be examined counts as absent,
    // and so does a folder.
    const bool haveSource = fs::is_regular_file(source, ec);
    // The file's own copy, or this entry point's when the file's copy is another entry point's.
    fs::path cso = CompiledCopyPath(source);
    bool haveCopy = fs::is_regular_file(cso, ec);
    if (haveCopy) {
        const std::string held = EntryPointOfCopy(cso);
        // If "a.hlsl.cso" holds VSMain and PSMain is asked for, the path changes to
        // "a.hlsl.PSMain.cso". A copy that does not parse gives an empty name, so the plain path
        // stays and the compile below replaces that file.
        if (!held.empty() && held != entryPoint) {
            cso = CompiledCopyPath(source, entryPoint);
            haveCopy = fs::is_regular_file(cso, ec);
        }
    }
    if (!haveSource && !haveCopy) {
        r.outcome = CacheOutcome::Missing;
        return r;
    }

    std::string text;
    if (haveSource && !ReadShaderSource(source, text)) {
        r.outcome = CacheOutcome::Missing;
        return r;
    }

    if (haveCopy) {
        // An older copy than its source is stale.
        if (haveSource) {
            const auto tSrc = fs::last_write_time(source, ec);
            const auto tCso = fs::last_write_time(cso, ec);
            // Equal times count as fresh. Text that changed without a newer time is still caught
            // by the key in ReadCopy.
            if (!ec && tCso < tSrc)
                haveCopy = false;
        }
        std::vector<uint8_t> bytes;
        // Without a source there is no text to build a key from, so only stage and entry point are
        // compared. With a source, a rejected copy just leads on to the compile.
        if (haveCopy && ReadCopy(cso, entryPoint, stage, haveSource ? &text : nullptr, bytes))
            return FromCopy(std::move(bytes));
        if (!haveSource) {
            r.outcome = CacheOutcome::Unreadable;
            r.errors = "the compiled copy " + cso.string() + " cannot be used and its source is missing";
            return r;
        }
    }

    if (!CompileInto(text, entryPoint, stage, r))
        return r;
    // A copy that cannot be written only costs a compile next time. A source stamped in the future
    // would make every fresh copy look stale, so the copy takes at least the source's time.
    if (WriteFileAtomically(cso, r.blob)) {
        const auto tSrc = fs::last_write_time(source, ec);
        // ec is tested twice because the call in between sets it anew: first for the source's
        // time, then for the copy's.
        if (!ec && fs::last_write_time(cso, ec) < tSrc && !ec)
            fs::last_write_time(cso, tSrc, ec);
    }
    return r;
}

CacheResult LoadOrCompileText(std::string_view text, std::string_view entryPoint, Stage stage,
                              const fs::path &folder) {
    CacheResult r;
    char name[32];
    // Sixteen hex digits with leading zeros, so names have one length: key 0x2A gives
    // "000000000000002a.cso", which fits the buffer with its end mark.
    std::snprintf(name, sizeof name, "%016llx.cso",
                  static_cast<unsigned long long>(CacheKey(text, entryPoint, stage)));
    const fs::path cso = folder / name;
    const std::string source(text);
    std::vector<uint8_t> bytes;
    // The name already carries the key, but the one inside the blob is compared too, so a damaged
    // or misnamed file leads to a compile.
    if (ReadCopy(cso, entryPoint, stage, &source, bytes))
        return FromCopy(std::move(bytes));
    if (!CompileInto(text, entryPoint, stage, r))
        return r;
    std::error_code ec;
    // The folder is made only once there is a blob to store. If this fails, the write fails as
    // well, and the caller still gets the blob.
    fs::create_directories(folder, ec);
    WriteFileAtomically(cso, r.blob);
    return r;
}

} // namespace platform::hlsl
