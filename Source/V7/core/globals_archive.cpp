// Zip, gzip and tar extraction, and in-memory inflate/deflate.
//
// Archives come from the network, so every member is checked before anything is written: a member
// with an absolute path, a ".." step, a link, a device or a pipe refuses the whole archive, and the
// members together may not inflate past core::MaxExtractedBytes. Members are written below the
// target folder only, through folders that are not links, into files created afresh.
#include "core/globals_files.h"

#include <zip.h>
#include <zlib.h>

#include <libtar.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace core {

// Zip and tar archives are unpacked in two passes: one judges the name, kind and stated size of
// the members, and a second makes folders and writes files. SafeMemberPath turns a member name
// into steps, MakeMemberFolders walks those steps below the target, and MemberWriter puts the
// bytes under the final name only after Finish succeeds. Gzip holds one stream, so GunzipFile
// skips the path checks and feeds a MemberWriter directly. The limit here, 4 GiB at start, is
// shared by the three formats, while InflateBytes takes its limit from the caller.
uint64_t MaxExtractedBytes = 4ull << 30;

namespace {

// Unit of reading and inflating, 1 MiB. The buffers of this size are strings, which keeps them off
// the stack.
constexpr size_t BlockSize = 1 << 20;

// The folders and file name of a member below the target folder, or nothing when the member's
// name is unsafe. "\" counts as a separator too (archives made on Windows).
std::optional<std::vector<std::string>> SafeMemberPath(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos)
        return std::nullopt;
    if (name.front() == '/' || name.front() == '\\')
        return std::nullopt;
    if (name.size() >= 2 && name[1] == ':')
        return std::nullopt; // a drive letter
    std::vector<std::string> parts;
    std::string part;
    const auto flush = [&]() -> bool {
        if (part == "..")
            return false;
        if (!part.empty() && part != ".")
            parts.push_back(part);
        part.clear();
        return true;
    };
    for (char c : name) {
        if (c == '/' || c == '\\') {
            if (!flush())
                return std::nullopt;
        } else
            part += c;
    }
    // The last step has no separator after it, so it is judged here; without this call "a/.."
    // would pass and "a/b.txt" would lose its file name.
    if (!flush())
        return std::nullopt;
    return parts;
}

// Creates the folders of a member below Root one by one; an existing step that is a link or not a
// folder refuses. Returns the folder that will hold the member.
std::optional<std::string> MakeMemberFolders(const std::string& root, const std::vector<std::string>& folders) {
    std::string path = root;
    for (const std::string& folder : folders) {
        path += "/" + folder;
        struct stat info {};
        // lstat reports a link as a link. With stat, a link to a folder would pass as a folder and
        // the member would land wherever it points.
        if (lstat(path.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode))
                return std::nullopt;
            continue;
        }
        if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
            return std::nullopt;
    }
    return path;
}

// Receives one member's bytes into a new file beside its name, renamed over the name once whole (an
// old file or link of that name is replaced, never written through): a program ended meanwhile
// leaves no cut file under the name. A member that fails leaves nothing.
class MemberWriter {
public:
    MemberWriter(const std::string &path) : path_(path), temp_(TemporaryFileName(path)) {
        // O_EXCL makes the open fail when the temporary name already exists, so bytes never go
        // into a file someone else made. The result is kept in fd_ for ok to report, since the
        // constructor does not throw.
        fd_ = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    }
    ~MemberWriter() {
        if (fd_ >= 0)
            close(fd_);
        if (!done_)
            unlink(temp_.c_str());
    }
    bool ok() const { return fd_ >= 0; }
    // write may take fewer bytes than asked, so the loop moves on by what was accepted. An
    // interrupted call is repeated; a size of 0 succeeds without a call.
    bool Write(const char* data, size_t size) {
        while (size > 0) {
            const ssize_t n = write(fd_, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    bool Finish() {
        // The result of close counts, because some file systems report a failed write only then.
        // The rename must come after it, or a file with lost bytes could take the final name.
        const bool closed = close(fd_) == 0;
        // Cleared even when close failed: the destructor would otherwise close the same number
        // again, which may by then belong to another file.
        fd_ = -1;
        done_ = closed && rename(temp_.c_str(), path_.c_str()) == 0;
        return done_;
    }

private:
    std::string path_;
    std::string temp_;
    int fd_ = -1;
    bool done_ = false;
};

// "/x/a.zip" gives "/x", "/a.zip" gives "/" and a bare "a.zip" gives ".", so the result is never
// empty.
std::string FolderOf(const std::string& file) {
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : file.substr(0, slash));
}

// Only a dot in the last step counts: "/x.y/data" stays whole, while "/x/a.tar.gz" becomes
// "/x/a.tar".
std::string WithoutExtension(const std::string& file) {
    const size_t slash = file.rfind('/');
    const size_t dot = file.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return file;
    return file.substr(0, dot);
}

// zip_discard frees the archive without writing anything back, which suits handles that are only
// read.
struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

// The checked form of an entry. For a file, path has at least one step, the last being the file
// name; for a folder, the steps are all folders and may be none.
struct ZipMember {
    zip_uint64_t index;
    std::vector<std::string> path;
    bool folder;
};

// Checks every member of the archive; nothing when one is refused.
std::optional<std::vector<ZipMember>> CheckZipMembers(zip_t* archive) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    std::vector<ZipMember> members;
    uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_init(&st);
        // An entry without a readable name cannot be judged, so it refuses the archive instead of
        // being skipped.
        if (zip_stat_index(archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            return std::nullopt;
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 &&
            system == ZIP_OPSYS_UNIX) {
            // Entries made on Unix keep the file mode in the upper 16 bits of the attributes. Mode
            // 0100644 is a plain file and passes; 0120777 is a link and refuses. Entries of other
            // systems carry no such mode, hence the test of the system first.
            const mode_t mode = attributes >> 16;
            if (S_ISLNK(mode) || S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode))
                return std::nullopt;
        }
        const std::string_view name = st.name;
        auto path = SafeMemberPath(name);
        if (!path)
            return std::nullopt;
        // back is valid because SafeMemberPath has already refused an empty name.
        const bool folder = name.back() == '/' || name.back() == '\\';
        // A file entry named "." reaches this point with no steps. UnzipFile takes the last step
        // of a file as its name, so it relies on this refusal.
        if (!folder && path->empty())
            return std::nullopt;
        if (st.valid & ZIP_STAT_SIZE) {
            total += st.size;
            // The entry's own size is tested as well because the sum can wrap: 3 GiB plus a stated
            // size of 2^64 minus 1 GiB comes to 2 GiB, which the test of the total alone would
            // accept.
            if (st.size > MaxExtractedBytes || total > MaxExtractedBytes)
                return std::nullopt;
        }
        members.push_back({index, std::move(*path), folder});
    }
    return members;
}

} // namespace

// Inflates through a 64 KiB block, so the output grows with what is really produced and not with a
// size the data claims. Output is kept only when the stream reaches its proper end; on false, out
// is empty. Empty input is a failure too.
bool InflateBytes(std::string_view in, std::string& out, uint64_t maxBytes) {
    out.clear();
    z_stream stream{};
    // 32 + window bits: zlib or gzip framing, told apart by the header.
    if (inflateInit2(&stream, 32 + MAX_WBITS) != Z_OK)
        return false;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    stream.avail_in = static_cast<uInt>(in.size());
    std::string block(64 * 1024, '\0');
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef*>(block.data());
        stream.avail_out = static_cast<uInt>(block.size());
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            break;
        const size_t produced = block.size() - stream.avail_out;
        // Tested before the append, so out never grows past maxBytes. Exactly maxBytes is still
        // accepted.
        if (out.size() + produced > maxBytes) {
            // Any status other than Z_STREAM_END makes the code after the loop clear out and
            // return false.
            status = Z_MEM_ERROR;
            break;
        }
        out.append(block.data(), produced);
        if (status == Z_OK && produced == 0 && stream.avail_in == 0) {
            status = Z_DATA_ERROR; // the stream ends early
            break;
        }
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END) {
        out.clear();
        return false;
    }
    return true;
}

// Writes zlib framing, which InflateBytes recognises. Even an empty input gives a few bytes of
// framing, so an empty result means failure, such as a level zlib does not accept.
std::string DeflateBytes(std::string_view in, int level) {
    // compressBound gives the largest size the result can have, so one call is enough. compress2
    // then replaces size with the real length, and the string is cut to it.
    uLongf size = compressBound(static_cast<uLong>(in.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(in.data()),
                  static_cast<uLong>(in.size()), level) != Z_OK)
        return {};
    out.resize(size);
    return out;
}

} // namespace core

// Throws on each failure and returns only when DestFile is complete. Until Finish, an existing
// DestFile keeps its old content.
void GunzipFile(const std::string& SourceFile, const std::string& DestFile) {
    FILE* source = std::fopen(SourceFile.c_str(), "rbe");
    if (!source)
        throw core::EFileError("Cannot open file \"" + SourceFile + "\". " + std::strerror(errno));
    std::unique_ptr<FILE, int (*)(FILE*)> sourceGuard(source, std::fclose);
    unsigned char magic[2] = {};
    if (std::fread(magic, 1, 2, source) != 2 || magic[0] != 0x1F || magic[1] != 0x8B)
        throw core::EFileError("\"" + SourceFile + "\" is not a gzip file");
    std::rewind(source);

    core::MemberWriter writer(DestFile);
    if (!writer.ok())
        throw core::EFileError("Cannot create file \"" + DestFile + "\". " + std::strerror(errno));
    z_stream stream{};
    // 16 + window bits accepts gzip framing only, in line with the signature test above. With this
    // framing zlib checks the CRC and length in the trailer before it reports Z_STREAM_END.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        throw core::EFileError("Cannot decode \"" + SourceFile + "\"");
    std::unique_ptr<z_stream, int (*)(z_stream*)> streamGuard(&stream, inflateEnd);
    std::string in(core::BlockSize, '\0'), out(core::BlockSize, '\0');
    uint64_t total = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        // Input is read only when the last block is used up, since one block of input may fill the
        // output block many times over.
        if (stream.avail_in == 0) {
            const size_t n = std::fread(in.data(), 1, in.size(), source);
            if (n == 0)
                throw core::EFileError("\"" + SourceFile + "\" ends early");
            stream.next_in = reinterpret_cast<Bytef*>(in.data());
            stream.avail_in = static_cast<uInt>(n);
        }
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        status = inflate(&stream, Z_NO_FLUSH);
        // Z_BUF_ERROR only says that no progress was possible with the present buffers; the next
        // round supplies fresh output space and, if needed, more input.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            throw core::EFileError("\"" + SourceFile + "\" is damaged");
        const size_t produced = out.size() - stream.avail_out;
        total += produced;
        if (total > core::MaxExtractedBytes)
            throw core::EFileError("\"" + SourceFile + "\" inflates past the size limit");
        if (!writer.Write(out.data(), produced))
            throw core::EFileError("Cannot write file \"" + DestFile + "\". " + std::strerror(errno));
    }
    if (!writer.Finish())
        throw core::EFileError("Cannot write file \"" + DestFile + "\". " + std::strerror(errno));
}

// Returns false for an archive that is missing, refused, damaged or over the limit, or when a
// member's folders cannot be made. Throws EFileError when the target folder or a file cannot be
// created or written. Members finished before such a stop remain on disk.
bool UnzipFile(const std::string& ZipFile, const std::string& DestFolder, const std::vector<std::string>& Masks) {
    // Every member is extracted: the masks do not narrow it.
    std::error_code ec;
    if (!fs::is_regular_file(ZipFile, ec))
        return false;
    int error = 0;
    core::ZipHandle archive(zip_open(ZipFile.c_str(), ZIP_RDONLY, &error));
    if (!archive)
        return false;
    const auto members = core::CheckZipMembers(archive.get());
    if (!members)
        return false;
    std::string root = DestFolder;
    // Trailing slashes go so that joined paths have single ones; the size test keeps "/" itself
    // from becoming empty.
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    fs::create_directories(root, ec);
    if (!fs::is_directory(root, ec))
        throw core::EFileError("Cannot create folder \"" + root + "\"");

    uint64_t total = 0;
    std::string buffer(core::BlockSize, '\0');
    for (const core::ZipMember& member : *members) {
        std::vector<std::string> folders = member.path;
        std::string name;
        if (!member.folder) {
            name = folders.back();
            folders.pop_back();
        }
        const auto folder = core::MakeMemberFolders(root, folders);
        if (!folder)
            return false;
        if (member.folder)
            continue;
        zip_file_t* file = zip_fopen_index(archive.get(), member.index, 0);
        if (!file)
            return false;
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> fileGuard(file, zip_fclose);
        core::MemberWriter writer(*folder + "/" + name);
        if (!writer.ok())
            throw core::EFileError("Cannot create file \"" + *folder + "/" + name + "\". " + std::strerror(errno));
        for (;;) {
            const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
            if (n < 0)
                return false; // damaged member
            if (n == 0)
                break;
            // Counts the bytes really inflated. The earlier check knew only the stated sizes, and
            // an entry may state none.
            total += static_cast<uint64_t>(n);
            if (total > core::MaxExtractedBytes)
                return false;
            if (!writer.Write(buffer.data(), static_cast<size_t>(n)))
                throw core::EFileError("Cannot write file \"" + *folder + "/" + name + "\". " + std::strerror(errno));
        }
        // The rename replaces a file already there, so when two members share a name the later one
        // wins.
        if (!writer.Finish())
            throw core::EFileError("Cannot write file \"" + *folder + "/" + name + "\"");
    }
    return true;
}

bool UnzipInPlace(const std::string& ZipFile, const std::string& Mask) {
    return UnzipFile(ZipFile, core::FolderOf(ZipFile), {Mask});
}

// "/x/maps.zip" is unpacked into "/x/maps". An archive name without an extension gives its own
// path as the target, and UnzipFile then throws because that is not a folder.
bool UnzipToSubfolder(const std::string& ZipFile, const std::vector<std::string>& Masks) {
    return UnzipFile(ZipFile, core::WithoutExtension(ZipFile), Masks);
}

bool UnzipToSubfolderMask(const std::string& ZipFile, const std::string& Mask) {
    return UnzipToSubfolder(ZipFile, {Mask});
}

bool UnzipToSubfolderGetPath(const std::string& ZipFile, const std::string& Mask, std::string& Folder) {
    // Set before extraction, so the caller gets the folder, with a trailing slash, even when the
    // result is false.
    Folder = core::WithoutExtension(ZipFile) + "/";
    return UnzipToSubfolder(ZipFile, {Mask});
}

namespace core {

namespace {

struct TarCloser {
    void operator()(TAR* tar) const { tar_close(tar); }
};
using TarHandle = std::unique_ptr<TAR, TarCloser>;

// Tar header fields have no terminating zero when the text fills them, so the length is bounded by
// the field size.
std::string FixedField(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// A long name gathered by libtar wins over the fixed fields. Otherwise prefix "a/b" and name
// "c.txt" give "a/b/c.txt".
std::string TarMemberName(const TAR* tar) {
    const tar_header& h = tar->th_buf;
    if (h.gnu_longname)
        return h.gnu_longname;
    const std::string name = FixedField(h.name, sizeof h.name);
    // Only POSIX headers carry a name prefix; older GNU headers keep other fields there.
    if (std::memcmp(h.magic, "ustar\0", 6) == 0 && h.prefix[0] != '\0')
        return FixedField(h.prefix, sizeof h.prefix) + "/" + name;
    return name;
}

// The size field: octal text, or a big-endian binary number when its first byte has the top bit.
uint64_t TarMemberSize(const TAR* tar) {
    const char* field = tar->th_buf.size;
    uint64_t value = 0;
    if (static_cast<unsigned char>(field[0]) & 0x80) {
        for (size_t i = 1; i < sizeof tar->th_buf.size; ++i)
            value = (value << 8) | static_cast<unsigned char>(field[i]);
        return value;
    }
    // Leading blanks are skipped and the first other character after the digits ends the number:
    // "00000001750" gives 1000.
    for (size_t i = 0; i < sizeof tar->th_buf.size; ++i) {
        const char c = field[i];
        if (c >= '0' && c <= '7')
            value = value * 8 + static_cast<uint64_t>(c - '0');
        else if (c != ' ' || value != 0)
            break;
    }
    return value;
}

enum class TarKind { File, Folder, Metadata, Refused };

TarKind KindOf(const TAR* tar) {
    switch (tar->th_buf.typeflag) {
    case REGTYPE:
    case AREGTYPE:
    case CONTTYPE: {
        const std::string name = TarMemberName(tar);
        // Old tar formats have no type for folders and mark them by a slash at the end of the
        // name.
        return !name.empty() && name.back() == '/' ? TarKind::Folder : TarKind::File;
    }
    case DIRTYPE:
        return TarKind::Folder;
    case 'x': // POSIX extended headers: metadata of the next member or of the archive
    case 'g':
        return TarKind::Metadata;
    default:
        return TarKind::Refused; // links, devices, pipes and anything unknown
    }
}

TarHandle OpenTar(const std::string& file) {
    TAR* tar = nullptr;
    if (tar_open(&tar, file.c_str(), nullptr, O_RDONLY, 0, TAR_GNU) != 0)
        throw EFileError("Cannot open tar file \"" + file + "\". " + std::strerror(errno));
    return TarHandle(tar);
}

// Reads (or skips, when Writer is null) the data blocks of the current member.
void ReadTarData(TAR* tar, uint64_t size, MemberWriter* writer, const std::string& file) {
    char block[T_BLOCKSIZE];
    while (size > 0) {
        if (tar_block_read(tar, block) != T_BLOCKSIZE)
            throw EFileError("Tar file \"" + file + "\" ends early");
        const size_t used = size < T_BLOCKSIZE ? static_cast<size_t>(size) : T_BLOCKSIZE;
        if (writer && !writer->Write(block, used))
            throw EFileError("Cannot write a member of \"" + file + "\". " + std::strerror(errno));
        size -= used;
    }
}

// Walks every header; with Root empty it only checks, otherwise it extracts below Root.
void WalkTar(const std::string& file, const std::string& root) {
    TarHandle tar = OpenTar(file);
    uint64_t total = 0;
    int status;
    while ((status = th_read(tar.get())) == 0) {
        const TarKind kind = KindOf(tar.get());
        const uint64_t size = kind == TarKind::File || kind == TarKind::Metadata ? TarMemberSize(tar.get()) : 0;
        if (kind == TarKind::Refused)
            throw EFileError("Tar file \"" + file + "\" holds a link or device member");
        if (kind == TarKind::Metadata) {
            // The data has to be read past even though it is not used; otherwise th_read would
            // take it for a header.
            ReadTarData(tar.get(), size, nullptr, file);
            continue;
        }
        const std::string name = TarMemberName(tar.get());
        auto path = SafeMemberPath(name);
        // A file must have at least one step, because its last step is taken as the file name
        // below. A folder member such as "./" may have none.
        if (!path || (kind == TarKind::File && path->empty()))
            throw EFileError("Tar file \"" + file + "\" holds a member outside its folder: " + name);
        total += size;
        if (total > MaxExtractedBytes)
            throw EFileError("Tar file \"" + file + "\" unpacks past the size limit");
        if (root.empty()) {
            ReadTarData(tar.get(), size, nullptr, file);
            continue;
        }
        std::string memberName;
        if (kind == TarKind::File) {
            memberName = path->back();
            path->pop_back();
        }
        const auto folder = MakeMemberFolders(root, *path);
        if (!folder)
            throw EFileError("Cannot create the folders of \"" + name + "\" from \"" + file + "\"");
        if (kind == TarKind::Folder)
            continue;
        MemberWriter writer(*folder + "/" + memberName);
        if (!writer.ok())
            throw EFileError("Cannot create file \"" + *folder + "/" + memberName + "\". " + std::strerror(errno));
        ReadTarData(tar.get(), size, &writer, file);
        if (!writer.Finish())
            throw EFileError("Cannot write file \"" + *folder + "/" + memberName + "\"");
    }
    // th_read gives 0 for a header, a positive value at the end of the archive and a negative one
    // on error, so only the last is a failure.
    if (status < 0)
        throw EFileError("Tar file \"" + file + "\" is damaged");
}

} // namespace

} // namespace core

void UntarFile(const std::string& TarFile) {
    // A size of 0 ends the call without an error and without making a folder.
    if (GetFileSizeOrZero(TarFile) == 0)
        return;
    // The whole archive is checked first, so a refused member leaves nothing written.
    core::WalkTar(TarFile, std::string());
    // Cuts the last four characters whatever they are: "data.tar" gives "data". Names of up to
    // four characters get ".d" added instead. Root is thus never empty, which matters because
    // WalkTar takes an empty Root as check only.
    const std::string root = TarFile.size() > 4 ? TarFile.substr(0, TarFile.size() - 4) : TarFile + ".d";
    std::error_code ec;
    fs::create_directories(root, ec);
    if (!fs::is_directory(root, ec))
        throw core::EFileError("Cannot create folder \"" + root + "\"");
    core::WalkTar(TarFile, root);
}
