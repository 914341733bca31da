/*
 * Finds the application-data folder that holds the decoder program, derives the path globals from
 * it, and supplies the file, folder, path and text routines that build on them. ChooseDataFolder
 * tests candidate roots and hands the first complete one to SetDataFolderPaths;
 * ChooseBackgroundCacheFolder has to run after that, because it needs AppDataRoot and may replace
 * BackgroundCacheFolder. The path globals are plain strings without a lock, so they must be set
 * before other threads read them, whereas the start-up log has a mutex and the message hook is
 * atomic. ExpandDataFolderMacro and DeleteFolder both depend on DataFolder.
 */
#include "core/globals_files.h"

#include "platform/os/app_data_folders.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

std::string AppDataRoot;
std::string DataFolder;
std::string DegribPath;
std::string DegribCommand;
std::string RasterFolder;
std::string MiscFolder;
std::string BackgroundCacheFolder;
std::string SiblingBackgroundCacheFolder;
std::string StartupErrorLog;

namespace core {

namespace {

std::mutex startupErrorLock;

void DefaultShowMessage(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

// Atomic, so the hook can be swapped while another thread shows a message. It never holds null,
// because SetShowMessageHook puts the default in its place, and ShowMessage therefore calls it
// unchecked.
std::atomic<ShowMessageFn> showMessageHook{DefaultShowMessage};

constexpr const char* DecoderProgramName = "degrib";
constexpr const char* ProgramVersion = "5.9";

// Joins whole seconds and nanoseconds into one fractional Unix time before converting: 10 s and
// 500000000 ns give 10.5.
TDateTime TimespecToLocal(const timespec& when) {
    const double unixSeconds = static_cast<double>(when.tv_sec) + static_cast<double>(when.tv_nsec) / 1e9;
    return UTCToLocal(UnixToDateTime(unixSeconds));
}

// The birth time of a file or folder when the file system records it; 0 otherwise.
TDateTime BirthTime(const std::string& path) {
    struct statx info {};
    // Success alone is not enough: the kernel sets the STATX_BTIME bit in the returned mask only
    // when the birth time was really supplied. With no flags given, a symbolic link reports its
    // target's time.
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &info) != 0 || !(info.stx_mask & STATX_BTIME))
        return 0;
    const timespec when{static_cast<time_t>(info.stx_btime.tv_sec), static_cast<long>(info.stx_btime.tv_nsec)};
    return TimespecToLocal(when);
}

// "data" becomes "data/" and "data/" stays as it is; an empty name becomes "/".
std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

// Resolves "." and ".." of a "/"-separated path without touching the disk; ".." never climbs
// above the root.
std::string NormalizeSlashPath(const std::string& path) {
    const bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string> kept;
    // Empty parts are dropped along with ".", so "a//b" and "a/./b" both give "a/b".
    for (const std::string& part : Explode("/", path)) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // A ".." takes back the last real part. With none left it is kept in a relative path
            // and dropped in an absolute one: "a/../../b" gives "../b", but "/a/../../b" gives
            // "/b".
            if (!kept.empty() && kept.back() != "..")
                kept.pop_back();
            else if (!absolute)
                kept.push_back(part);
            continue;
        }
        kept.push_back(part);
    }
    std::string result = absolute ? "/" : "";
    for (size_t i = 0; i < kept.size(); ++i)
        result += (i ? "/" : "") + kept[i];
    // A closing slash is kept, so a folder path still reads as one; with no parts left nothing is
    // added, which keeps "/" from becoming "//".
    if (!path.empty() && path.back() == '/' && !kept.empty())
        result += '/';
    return result;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    // An empty search text would match at every position without moving start forward, and the
    // loop below would never end.
    if (from.empty())
        return text;
    std::string result;
    size_t start = 0;
    // One pass from left to right: the search goes on behind each match, so inserted text is not
    // searched again. Replacing "//" by "/" in "///" therefore leaves "//".
    for (size_t found; (found = text.find(from, start)) != std::string::npos; start = found + from.size())
        result.append(text, start, found - start).append(to);
    result.append(text, start, std::string::npos);
    return result;
}

// UTF-16 code units to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    std::string out;
    // Reads the two bytes at i and i + 1 as one code unit; the caller has to make sure that both
    // exist. The bytes 41 00 give 0x41 in little-endian order.
    const auto unit = [&](size_t i) -> uint32_t {
        const auto a = static_cast<uint8_t>(bytes[i]), b = static_cast<uint8_t>(bytes[i + 1]);
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    // Writes one code point in one to four UTF-8 bytes, six bits in each trailing byte: U+20AC
    // becomes E2 82 AC.
    const auto append = [&](uint32_t cp) {
        if (cp < 0x80)
            out += static_cast<char>(cp);
        else if (cp < 0x800)
            out += static_cast<char>(0xC0 | cp >> 6), out += static_cast<char>(0x80 | (cp & 0x3F));
        else if (cp < 0x10000)
            out += static_cast<char>(0xE0 | cp >> 12), out += static_cast<char>(0x80 | (cp >> 6 & 0x3F)),
                out += static_cast<char>(0x80 | (cp & 0x3F));
        else
            out += static_cast<char>(0xF0 | cp >> 18), out += static_cast<char>(0x80 | (cp >> 12 & 0x3F)),
                out += static_cast<char>(0x80 | (cp >> 6 & 0x3F)), out += static_cast<char>(0x80 | (cp & 0x3F));
    };
    // Steps by whole units, so an odd byte at the end is left out.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint32_t cp = unit(i);
        // A high surrogate needs a complete second unit behind it. One that ends the text fails
        // the length test and falls through to the branch that yields U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size()) {
            const uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 +
                // 0x200 = 0x1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                // Skips the low half just used. After an unpaired high half i is not moved, so the
                // unit behind it is decoded by itself.
                i += 2;
            } else
                cp = 0xFFFD;
        } else if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = 0xFFFD;
        append(cp);
    }
    return out;
}

// Whether any descriptor of this process is open on the file with this device and inode.
bool OpenInThisProcess(dev_t device, ino_t inode) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return false;
    // The listing itself holds a descriptor, which is skipped in the loop and also serves as the
    // base folder for fstatat.
    const int own = dirfd(dir);
    bool found = false;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        if (std::atoi(entry->d_name) == own)
            continue;
        // Stat through the descriptor's link rather than the descriptor itself: another thread
        // may close (and reuse) that descriptor while we look.
        struct stat info {};
        // Flags of 0 make fstatat follow the link to the open file. Comparing device and inode
        // rather than names also finds the file when it was opened under another path or a hard
        // link. A descriptor closed in the meantime fails here and is passed over.
        if (fstatat(own, entry->d_name, &info, 0) == 0 && info.st_dev == device && info.st_ino == inode) {
            found = true;
            break;
        }
    }
    // This closes own as well, since the descriptor belongs to the directory stream.
    closedir(dir);
    return found;
}

} // namespace

// Passing null brings back the default that writes to standard error.
void SetShowMessageHook(ShowMessageFn fn) { showMessageHook.store(fn ? fn : DefaultShowMessage); }

void ShowMessage(const std::string& text) { showMessageHook.load()(text); }

std::string ProgramFolder() {
    std::error_code ec;
    // The link names the running executable however it was started. If it cannot be read, the
    // current folder is used, and the result is empty when that fails too.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return fs::current_path(ec).string();
    return exe.parent_path().string();
}

bool IsDataFolderRoot(const std::string& appDataRoot) {
    // An empty root would otherwise test "/VIZ4" at the top of the file system.
    if (appDataRoot.empty())
        return false;
    std::error_code ec;
    return fs::is_directory(appDataRoot + "/VIZ4", ec) &&
           fs::is_regular_file(appDataRoot + "/VIZ4/" + DecoderProgramName, ec);
}

std::string DataFolderFailureMessage(const std::string& appDataRoot) {
    return "VIZ4 startup failed because the expected application data directory (" + appDataRoot +
           "/VIZ4) was not correctly installed.";
}

// With the root "/srv/d", DataFolder becomes "/srv/d/VIZ4/" and BackgroundCacheFolder
// "/srv/d/VIZ4/background_cache/". BackgroundCacheFolder is overwritten too, so an earlier choice
// of the sibling's cache is lost and ChooseBackgroundCacheFolder must be called again.
void SetDataFolderPaths(const std::string& appDataRoot) {
    if (appDataRoot.empty()) {
        for (std::string* path : {&AppDataRoot, &DataFolder, &DegribPath, &DegribCommand, &RasterFolder, &MiscFolder,
                                  &BackgroundCacheFolder})
            path->clear();
        return;
    }
    AppDataRoot = appDataRoot;
    DataFolder = AppDataRoot + "/VIZ4/";
    DegribPath = AppDataRoot + "/VIZ4/" + DecoderProgramName;
    // The quotes keep a path with spaces together as one word of a command line.
    DegribCommand = "\"" + DegribPath + "\"";
    RasterFolder = DataFolder + "Raster/";
    MiscFolder = AppDataRoot + "/VIZ4/Misc/";
    BackgroundCacheFolder = AppDataRoot + "/VIZ4/background_cache/";
}

void ChooseBackgroundCacheFolder(const std::string& siblingProgramFolder) {
    // Cleared first, so a refused name leaves no earlier sibling folder behind;
    // BackgroundCacheFolder keeps its value in that case.
    SiblingBackgroundCacheFolder.clear();
    const std::string& name = siblingProgramFolder;
    // The name must be a single path component. With "..", or with a separator in it, the path
    // built below could lead out of AppDataRoot.
    if (AppDataRoot.empty() || name.empty() || name == "." || name == ".." ||
        name.find_first_of("/\\") != std::string::npos)
        return;
    SiblingBackgroundCacheFolder = AppDataRoot + "/" + name + "/data/background_cache/";
    std::error_code ec;
    // Only BackgroundCacheFolder depends on the folder being there; the sibling path stays set
    // even when it does not exist.
    if (fs::is_directory(SiblingBackgroundCacheFolder, ec))
        BackgroundCacheFolder = SiblingBackgroundCacheFolder;
}

bool ChooseDataFolder(std::string& message) {
    const std::string perUser = GetSpecialFolderPath(CSIDL_APPDATA);
    // The per-user root wins even when an all-users root is complete as well. On success message
    // is left untouched.
    if (IsDataFolderRoot(perUser)) {
        SetDataFolderPaths(perUser);
        return true;
    }
    const std::vector<std::string> allUsers = platform::os::AllUsersDataFolders();
    for (const std::string& root : allUsers)
        if (IsDataFolderRoot(root)) {
            SetDataFolderPaths(root);
            return true;
        }
    // Names the first all-users folder although the per-user one was tried before it; with no
    // all-users folders the text shows just "/VIZ4".
    message = DataFolderFailureMessage(allUsers.empty() ? std::string() : allUsers.front());
    return false;
}

bool IsPathBelow(const std::string& path, const std::string& folder) {
    std::error_code ec;
    // The folder need not exist in full: the existing leading part is resolved through its links
    // and the rest is only normalized.
    const fs::path base = fs::weakly_canonical(folder, ec);
    if (ec || base.empty())
        return false;
    fs::path full = fs::absolute(path, ec).lexically_normal();
    if (ec)
        return false;
    // A trailing slash leaves an empty file name, so "/d/x/" is cut to "/d/x" before the last
    // component is split off.
    if (!full.has_filename())
        full = full.parent_path();
    // Parents are resolved (a linked parent counts where it points); the last component is not.
    const fs::path parent = fs::weakly_canonical(full.parent_path(), ec);
    if (ec)
        return false;
    // Because the last component stays unresolved, a link lying in the folder counts as below it
    // wherever it points. DeleteFolder relies on this to remove the link itself.
    const fs::path resolved = parent / full.filename();
    // Compares whole components, not characters. For the base "/d/VIZ4", the path "/d/VIZ4/a"
    // gives "a" and is below; the base itself gives "." and "/d/VIZ42" gives "../VIZ42", and both
    // are refused.
    const fs::path relative = resolved.lexically_relative(base);
    if (relative.empty() || relative == ".")
        return false;
    return *relative.begin() != "..";
}

std::string TemporaryFileName(const std::string &fileName) {
    static std::atomic<uint32_t> serial{0};
    // The process id separates processes and the serial separates calls within one: for process 41
    // the first name for "a.txt" is "a.txt.tmp41-0". Staying in the target's folder also keeps the
    // later rename within one directory.
    return fileName + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(serial.fetch_add(1));
}

void WriteFileAtomically(const std::string& fileName, std::string_view bytes) {
    const std::string temp = TemporaryFileName(fileName);
    // O_TRUNC reuses a leftover file of the same name, while O_NOFOLLOW makes the open fail if a
    // symbolic link stands there.
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        throw EFileError("Cannot create file \"" + temp + "\". " + std::strerror(errno));
    size_t done = 0;
    // write may accept fewer bytes than asked, so done moves on until all are out; an interrupted
    // call is simply repeated. Empty input skips the loop and still produces an empty file.
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // close and unlink may change errno, so the reason is saved before the clean-up.
            const int error = errno;
            close(fd);
            unlink(temp.c_str());
            throw EFileError("Cannot write file \"" + temp + "\". " + std::strerror(error));
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so the rename runs only after a clean
    // close. The rename puts a new file under the name: a reader that has the old one open keeps
    // the old contents.
    if (close(fd) != 0 || std::rename(temp.c_str(), fileName.c_str()) != 0) {
        const int error = errno;
        unlink(temp.c_str());
        throw EFileError("Cannot replace file \"" + fileName + "\". " + std::strerror(error));
    }
}

bool CopyFileAtomically(const std::string &from, const std::string &to) {
    const std::string temp = TemporaryFileName(to);
    std::error_code ec;
    // The copy is built under the temporary name, so a failure here leaves the target with its
    // former contents.
    if (!fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec) || ec) {
        fs::remove(temp, ec);
        return false;
    }
    fs::rename(temp, to, ec);
    if (ec)
        fs::remove(temp, ec);
    return !ec;
}

bool ReadFileBytes(const std::string& fileName, std::string& bytes) {
    FILE* file = std::fopen(fileName.c_str(), "rbe");
    if (!file)
        return false;
    // Cleared only after the open succeeded: a missing file leaves the caller's bytes alone,
    // whereas a read error leaves the part read so far.
    bytes.clear();
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, n);
    // fread returns 0 both at the end and on an error, and only ferror tells the two apart.
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

} // namespace core

// Any other folder number gives an empty string, as does an all-users request when there are no
// such folders.
std::string GetSpecialFolderPath(int CSIDL) {
    if (CSIDL == CSIDL_APPDATA)
        return platform::os::PerUserDataFolder();
    if (CSIDL == CSIDL_COMMON_APPDATA) {
        const std::vector<std::string> folders = platform::os::AllUsersDataFolders();
        return folders.empty() ? std::string() : folders.front();
    }
    return {};
}

std::string ExpandDataFolderMacro(std::string_view Path) {
    // Paths written on Windows come with "\"; they take the "/" form first.
    std::string path = core::ReplaceAll(std::string(Path), "\\", "/");
    // The macro stands for DataFolder, "VIZ4/" included, and is matched in capitals only. As
    // DataFolder ends with a slash, "%APPDATA%\Misc" becomes "/srv/d/VIZ4//Misc" for the root
    // "/srv/d", and the last step removes the doubled slash.
    path = core::ReplaceAll(path, "%APPDATA%", DataFolder);
    return core::ReplaceAll(path, "//", "/");
}

void SetAppFolderAndDateFormats() {
    const std::string folder = core::ProgramFolder();
    // This changes the working folder of the whole process, so relative paths used afterwards
    // start from the program folder.
    if (!folder.empty() && chdir(folder.c_str()) != 0) {
        // The program still runs from wherever it was started.
    }
    core::ShortDateFormat = "M/d/yyyy";
    core::LongDateFormat = "dddd, MMMM dd, yyyy";
}

std::string GetProgramVersion() { return core::ProgramVersion; }

bool IsWebAddress(std::string_view Text) {
    // Only the first four characters are looked at, in any letter case, and no "://" is required.
    const std::string upper = core::UpperCaseAscii(Text.substr(0, 4));
    return upper.rfind("HTTP", 0) == 0 || upper.rfind("FTP", 0) == 0;
}

std::string ResolveRelativePath(std::string_view BaseFile, std::string_view RelPath) {
    if (IsWebAddress(RelPath))
        return std::string(RelPath);
    // Both sides take the "/" form first, because all the splitting below looks for that character
    // only.
    const std::string base = core::ReplaceAll(std::string(BaseFile), "\\", "/");
    const std::string rel = core::ReplaceAll(std::string(RelPath), "\\", "/");
    if (IsWebAddress(base)) {
        // A web base is combined by the rules of web addresses only: the result always stays on the
        // base's host and never becomes a local path.
        const size_t scheme = base.find("://");
        // The search starts behind the "://", so the slash found is the one that begins the path.
        // Without a scheme separator or a path the whole base is the origin and the path is "/".
        const size_t pathStart = scheme == std::string::npos ? std::string::npos : base.find('/', scheme + 3);
        const std::string origin = pathStart == std::string::npos ? base : base.substr(0, pathStart);
        std::string basePath = pathStart == std::string::npos ? "/" : base.substr(pathStart);
        // The query is cut off before the last slash is looked for, since it may contain slashes
        // itself. The base path "/a/b.txt?x=1/2" with "../c.txt" then combines to "/a/../c.txt"
        // and ends as "/c.txt".
        basePath = basePath.substr(0, basePath.find_first_of("?#"));
        const std::string combined =
            !rel.empty() && rel.front() == '/' ? rel : basePath.substr(0, basePath.rfind('/') + 1) + rel;
        return origin + core::NormalizeSlashPath("/" + combined);
    }
    if (!rel.empty() && rel.front() == '/')
        return core::NormalizeSlashPath(rel);
    // The base is a file, so its last component is dropped: "maps/a.txt" with "../b.txt" gives
    // "maps/../b.txt" and then "b.txt". A base without a slash adds no folder.
    const size_t slash = base.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : base.substr(0, slash + 1);
    return core::NormalizeSlashPath(folder + rel);
}

std::string MakeSafeFileName(std::string_view Text) {
    static constexpr std::string_view unsafe = "\t\n\r \"*/:<>?\\|";
    std::string result;
    bool inRun = false;
    for (char c : Text) {
        if (unsafe.find(c) != std::string_view::npos) {
            if (!inRun)
                result += ' ';
            inRun = true;
        } else {
            result += c;
            inRun = false;
        }
    }
    return core::TrimBlanks(result);
}

TDateTime FileLastWriteTime(const std::string& FileName) {
    struct stat info {};
    if (stat(FileName.c_str(), &info) != 0)
        return 0;
    return core::TimespecToLocal(info.st_mtim);
}

int64_t GetFileSizeOrZero(const std::string& FileName) {
    struct stat info {};
    // Folders and devices count as 0 just like a missing file, so 0 does not prove that the file
    // is absent.
    if (stat(FileName.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    return static_cast<int64_t>(info.st_size);
}

void DeleteFileIfExists(const std::string& FileName) {
    struct stat info {};
    // lstat looks at the link itself, so a link whose target is gone is still found and removed;
    // unlink does not touch the target.
    if (lstat(FileName.c_str(), &info) != 0)
        return;
    // ENOENT means that someone else deleted the file after the check, which is the wanted
    // outcome. A folder makes unlink fail and raises the error.
    if (unlink(FileName.c_str()) != 0 && errno != ENOENT)
        throw core::EFileError("Cannot delete file \"" + FileName + "\". " + std::strerror(errno));
}

bool IsFileUnlocked(const std::string& FileName) {
    struct stat info {};
    if (stat(FileName.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    // Handles of this process are seen directly; other processes are seen by their locks. Read access
    // is enough to tell: a file we may read but not write (a read-only copy) is free when nobody holds
    // a lock on it. An exclusive lock taken through a read descriptor meets readers' and writers' locks
    // alike; where the file system grants exclusive locks to writers only (NFS), a shared one still
    // meets the writers'.
    if (core::OpenInThisProcess(info.st_dev, info.st_ino))
        return false;
    // Opened only after the search of this process's descriptors, which would otherwise find this
    // one and report the file as in use.
    const int fd = open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool unlocked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!unlocked && errno == EBADF)
        unlocked = flock(fd, LOCK_SH | LOCK_NB) == 0;
    // Closing gives up the lock, so the answer holds for that moment only and reserves nothing for
    // the caller.
    close(fd);
    return unlocked;
}

TDateTime FileCreationTime(const std::string& FileName) { return core::BirthTime(FileName); }

TDateTime FolderCreationTime(const std::string& Folder) { return core::BirthTime(Folder); }

// Counts one level only, and everything that is not a folder, links to files included. A folder
// that cannot be opened gives 0.
int CountFilesInFolder(const std::string& Folder) {
    std::error_code ec;
    int count = 0;
    for (fs::directory_iterator it(core::WithSlash(Folder), ec), end; !ec && it != end; it.increment(ec))
        if (!it->is_directory(ec))
            ++count;
    return count;
}

int64_t FolderSize(const std::string& Folder, bool Recurse) {
    std::error_code ec;
    int64_t total = 0;
    for (fs::directory_iterator it(core::WithSlash(Folder), ec), end; !ec && it != end; it.increment(ec)) {
        // The link itself is examined, so linked files and folders add nothing and a circular link
        // cannot cause endless recursion. Folders whose names begin with "." are not entered, but
        // files so named are counted.
        const fs::file_status status = it->symlink_status(ec);
        if (fs::is_regular_file(status))
            total += static_cast<int64_t>(it->file_size(ec));
        else if (Recurse && fs::is_directory(status) && it->path().filename().string().front() != '.')
            total += FolderSize(it->path().string(), true);
    }
    return total;
}

void DeleteFolder(const std::string& Folder) {
    // Only trees below the data folder are ever deleted; links inside are removed, not followed.
    if (DataFolder.empty() || !core::IsPathBelow(Folder, DataFolder))
        return;
    std::error_code ec;
    // A trailing slash would make the system go through a link to its target, so it is taken off
    // and the link itself is what gets removed.
    fs::path path = fs::path(Folder).lexically_normal();
    if (!path.has_filename())
        path = path.parent_path();
    fs::remove_all(path, ec);
}

bool AssignExistingTextFile(std::ifstream& F, const std::string& FileName, bool ShowMessage) {
    std::error_code ec;
    if (fs::is_regular_file(FileName, ec)) {
        // open fails on a stream that already has a file, so the old one is closed first. clear
        // then drops the flags left by earlier reads, or by closing a stream that had nothing
        // open.
        F.close();
        F.clear();
        F.open(FileName);
        // A file that exists but cannot be opened gives False without a message.
        return F.is_open();
    }
    if (ShowMessage)
        core::ShowMessage("File: \"" + FileName + "\" not found.");
    return false;
}

std::string ReadAllTextAnsi(const std::string& FileName) {
    std::string bytes;
    if (!core::ReadFileBytes(FileName, bytes))
        throw core::EFileError("Cannot open file \"" + FileName + "\". " + std::strerror(errno));
    // rfind with position 0 tests the beginning only and does not search the whole text. Without
    // one of the three marks the bytes are returned unchanged.
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0)
        return bytes.substr(3);
    if (bytes.rfind("\xFF\xFE", 0) == 0)
        return core::Utf16ToUtf8(std::string_view(bytes).substr(2), false);
    if (bytes.rfind("\xFE\xFF", 0) == 0)
        return core::Utf16ToUtf8(std::string_view(bytes).substr(2), true);
    return bytes;
}

void AddStartupError(const std::string& Text) {
    std::lock_guard guard(core::startupErrorLock);
    StartupErrorLog += Text + "\r\n";
}

void ShowStartupErrorLog() {
    // The log is copied under the lock and shown after its release. A hook may wait for the user
    // or call AddStartupError itself, which would block for ever on the held mutex. The log is not
    // emptied, so another call shows it again.
    std::string log;
    {
        std::lock_guard guard(core::startupErrorLock);
        log = StartupErrorLog;
    }
    if (!log.empty())
        core::ShowMessage("Startup error log: " + log);
}
