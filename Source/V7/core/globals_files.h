// The data folder and its path globals, file and folder routines, zip/gzip/tar extraction and the
// start-up error log.
//
// All local data lives under DataFolder, the "VIZ4/" sub-folder of the per-user application-data
// folder ($XDG_DATA_HOME) when that holds the decoder program "degrib", else of an all-users one
// ($XDG_DATA_DIRS). Folder globals end with "/".
#pragma once

#include "core/globals.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

// Path globals, set once at start-up before any loader starts and read-only afterwards.
extern std::string AppDataRoot;           // chosen application-data folder, no trailing "/"
extern std::string DataFolder;            // AppDataRoot + "/VIZ4/"
extern std::string DegribPath;            // AppDataRoot + "/VIZ4/degrib"
extern std::string DegribCommand;         // DegribPath in double quotes
extern std::string RasterFolder;          // DataFolder + "Raster/"
extern std::string MiscFolder;            // AppDataRoot + "/VIZ4/Misc/"
extern std::string BackgroundCacheFolder; // AppDataRoot + "/VIZ4/background_cache/", or the sibling's
// The background tile cache of a sibling program that uses the same tile files:
// AppDataRoot + "/<program folder>/data/background_cache/"; empty while no program folder is set.
extern std::string SiblingBackgroundCacheFolder;

// Lines collected while the program starts, each ended by CR LF.
extern std::string StartupErrorLog;

// Shell folder numbers understood by GetSpecialFolderPath.
constexpr int CSIDL_APPDATA = 26;        // per-user application data
constexpr int CSIDL_COMMON_APPDATA = 35; // all-users application data

// Folders and paths.
std::string GetSpecialFolderPath(int CSIDL);
std::string ExpandDataFolderMacro(std::string_view Path);
void SetAppFolderAndDateFormats();
std::string GetProgramVersion();
bool IsWebAddress(std::string_view Text);
std::string ResolveRelativePath(std::string_view BaseFile, std::string_view RelPath);
std::string MakeSafeFileName(std::string_view Text);

// Files. The queries never raise; DeleteFileIfExists raises core::EFileError.
TDateTime FileLastWriteTime(const std::string& FileName);
int64_t GetFileSizeOrZero(const std::string& FileName);
void DeleteFileIfExists(const std::string& FileName);
// True when the file exists, can be read, no handle of this process is open on it and no other
// process holds a lock on it (read access is enough to tell).
bool IsFileUnlocked(const std::string& FileName);
TDateTime FileCreationTime(const std::string& FileName);
TDateTime FolderCreationTime(const std::string& Folder);
int CountFilesInFolder(const std::string& Folder);
int64_t FolderSize(const std::string& Folder, bool Recurse);
// Deletes the folder tree silently. Symbolic links are removed, never followed, and nothing outside
// DataFolder is touched: a folder that does not lie below it is left alone.
void DeleteFolder(const std::string& Folder);
// When the file exists, opens F on it and returns True; otherwise returns False, after showing
// "File: \"<name>\" not found." when ShowMessage is set.
bool AssignExistingTextFile(std::ifstream& F, const std::string& FileName, bool ShowMessage);
// The whole file as text; a UTF-8 byte-order mark is dropped and UTF-16 text is converted to
// UTF-8. Raises core::EFileError when the file is missing.
std::string ReadAllTextAnsi(const std::string& FileName);

// Archives. Extraction refuses absolute member paths, ".." escapes, links and devices, and stops at
// core::MaxExtractedBytes in all; a refused archive leaves nothing outside the target folder.
// GunzipFile and UntarFile raise core::EFileError; the zip routines answer False instead.
void GunzipFile(const std::string& SourceFile, const std::string& DestFile);
bool UnzipFile(const std::string& ZipFile, const std::string& DestFolder, const std::vector<std::string>& Masks = {});
bool UnzipInPlace(const std::string& ZipFile, const std::string& Mask);
bool UnzipToSubfolder(const std::string& ZipFile, const std::vector<std::string>& Masks);
bool UnzipToSubfolderMask(const std::string& ZipFile, const std::string& Mask);
bool UnzipToSubfolderGetPath(const std::string& ZipFile, const std::string& Mask, std::string& Folder);
void UntarFile(const std::string& TarFile);

// Start-up error log.
void AddStartupError(const std::string& Text);
void ShowStartupErrorLog();

namespace core {

// Limit of the bytes one archive may inflate to (all members together).
extern uint64_t MaxExtractedBytes;

// How the program shows a message to the user; the shell sets a message box, the default writes
// to standard error.
using ShowMessageFn = void (*)(const std::string& text);
void SetShowMessageHook(ShowMessageFn fn);
void ShowMessage(const std::string& text);

// The data-folder rule: the per-user root when its "VIZ4" folder holds "degrib", else the first
// all-users root that does. On success the path globals are set and True returned; otherwise
// Message holds the text to show (naming the all-users folder) and the globals are untouched.
bool ChooseDataFolder(std::string& message);
// Sets every path global from an application-data root (no trailing "/"); an empty root clears them.
void SetDataFolderPaths(const std::string& appDataRoot);
// Sets SiblingBackgroundCacheFolder from the configured sibling program folder (a single folder
// name below AppDataRoot; anything else is ignored) and takes it as BackgroundCacheFolder when that
// folder exists.
void ChooseBackgroundCacheFolder(const std::string& siblingProgramFolder);
// The root is complete when root + "/VIZ4" is a folder and holds the decoder program.
bool IsDataFolderRoot(const std::string& appDataRoot);
std::string DataFolderFailureMessage(const std::string& appDataRoot);

// True when Path lies strictly below Folder after resolving "." and ".." and symbolic links of the
// parents (the last component itself is not resolved).
bool IsPathBelow(const std::string& path, const std::string& folder);

// Inflates a gzip or zlib stream (told apart by its header) into Out, refusing more than MaxBytes.
// False on damaged data or when the limit is reached.
bool InflateBytes(std::string_view in, std::string& out, uint64_t maxBytes);
// Deflates into a zlib stream.
std::string DeflateBytes(std::string_view in, int level = 6);

// A name beside fileName for its new copy, used by no other writer of this or another process at
// the same time; the copy is renamed over fileName once whole.
std::string TemporaryFileName(const std::string &fileName);
// Writes a file through a temporary beside it and a rename, so readers never see half a file.
// Raises core::EFileError.
void WriteFileAtomically(const std::string& fileName, std::string_view bytes);
// Copies a file the same way; False (and nothing left under either name) when it fails.
bool CopyFileAtomically(const std::string &from, const std::string &to);
// The whole file as bytes; False when it cannot be read.
bool ReadFileBytes(const std::string& fileName, std::string& bytes);

// The program's own folder (where the executable lies), no trailing "/".
std::string ProgramFolder();

} // namespace core
