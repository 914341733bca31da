// In-memory INI files.
//
// The whole file is parsed into sections and key/value pairs when the object is created (a missing
// or unreadable file gives an empty object). Reads and writes change memory only; `UpdateFile`
// writes the whole text to a temporary file beside the target, syncs it and renames it over the
// target, so an interrupted write leaves either the old file or the new one, never a part of one.
//
// Section and key names compare without regard to (ASCII) case and keep the order in which they
// first appeared. Values are byte strings, kept as the file holds them (surrounding blanks trimmed).
//
// Typed values:
//   Boolean   written "1" / "0"; read as an integer, non-zero is true
//   integer   written in decimal; read in decimal or hexadecimal after "$" / "0x"
//   float     written with "." as the decimal separator, shortest text that reads back the same
//   date-time written "M/d/yyyy h:mm:ss AM" (the date alone at midnight)
//   binary    written as hexadecimal digits, two per byte
// A text that does not parse as the type asked for gives the caller's default.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class TMemIniFile {
public:
    // Parses `fileName` when it exists; otherwise the object starts empty.
    explicit TMemIniFile(std::string fileName);

    const std::string &FileName() const { return fileName_; }

    // Names and presence.
    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    std::vector<std::string> ReadSections() const;
    std::vector<std::string> ReadSection(std::string_view section) const;                               // key names
    std::vector<std::pair<std::string, std::string>> ReadSectionValues(std::string_view section) const; // pairs

    // Typed reads; the default is returned when the key is missing or its text does not parse.
    std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;
    double ReadFloat(std::string_view section, std::string_view key, double def) const;
    double ReadDateTime(std::string_view section, std::string_view key, double def) const;
    // The bytes of a binary value; nullopt when missing or not an even run of hexadecimal digits.
    std::optional<std::vector<uint8_t>> ReadBinaryStream(std::string_view section, std::string_view key) const;

    // Typed writes (memory only; see UpdateFile).
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int64_t value);
    void WriteBool(std::string_view section, std::string_view key, bool value);
    void WriteFloat(std::string_view section, std::string_view key, double value);
    // A 32-bit float written with the shortest text that reads back as the same 32-bit value.
    void WriteSingle(std::string_view section, std::string_view key, float value);
    void WriteDateTime(std::string_view section, std::string_view key, double value);
    void WriteBinaryStream(std::string_view section, std::string_view key, const void *data, size_t size);

    void DeleteKey(std::string_view section, std::string_view key);
    void EraseSection(std::string_view section);
    // Empties memory; the file is left as it is.
    void Clear();

    // The whole content as INI text, and its replacement from INI text.
    std::string GetText() const;
    void SetText(std::string_view text);

    // Writes memory to the file through a synced temporary file and a rename. False when the
    // file could not be written (the previous file is then left untouched).
    bool UpdateFile() const;

private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> values;
        std::unordered_map<std::string, size_t> index; // folded key -> position in values
    };

    const std::string *find(std::string_view section, std::string_view key) const;
    Section &sectionFor(std::string_view section);
    void reindex(Section &s);

    std::string fileName_;
    std::vector<Section> sections_;
    std::unordered_map<std::string, size_t> sectionIndex_; // folded name -> position in sections_
};

namespace platform::os {

// Text conversions of the INI encodings, shared with other readers of the same formats.
std::optional<int32_t> ParseIniInteger(std::string_view text);
std::optional<double> ParseIniFloat(std::string_view text);
std::optional<double> ParseIniDateTime(std::string_view text);
std::string FormatIniFloat(double value);
std::string FormatIniSingle(float value);
std::string FormatIniDateTime(double value);

// Test hook: called by UpdateFile after the temporary file is written and synced, just before it
// is renamed over the target, with the temporary file's path. Empty in normal runs.
void SetIniUpdateFileHook(std::function<void(const std::string &tempPath)> hook);

// For a process about to end without its exit handlers: waits up to `limit` for the INI writes under
// way to be renamed into place and lets no new one begin (UpdateFile then waits for ever). False when
// a write was still under way at the limit.
bool HoldIniFileWrites(std::chrono::milliseconds limit);

} // namespace platform::os
