// Inputs of the subcommands that read zipped or tarred shapefiles: each archive is copied into a
// folder of the run's own, where the reader unpacks it beside itself, as the loaders do in the data
// folder; the folder goes with the run.
#pragma once

#include "gis/vectors/vector_engine.h"
#include "inspect_input.h"

#include <filesystem>
#include <string>

namespace inspect {

class TArchiveFolder {
public:
    TArchiveFolder() {
        char pattern[] = "/tmp/viz4-inspect-archive-XXXXXX";
        if (const char *made = mkdtemp(pattern))
            path_ = made;
    }
    ~TArchiveFolder() {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    TArchiveFolder(const TArchiveFolder &) = delete;
    TArchiveFolder &operator=(const TArchiveFolder &) = delete;
    // The file copied in as `name` (what was unpacked from an earlier copy removed); empty when the
    // file cannot be read.
    std::string Copy(const std::string &file, const std::string &name) const {
        std::error_code ec;
        if (path_.empty() || !std::filesystem::is_regular_file(file, ec))
            return {};
        const std::filesystem::path copy = path_ / name;
        std::filesystem::remove_all(copy.parent_path() / copy.stem(), ec);
        if (!std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing, ec))
            return {};
        return copy.string();
    }

private:
    std::filesystem::path path_;
};

// The vertices of an area's paths (all parts).
inline size_t VertexCount(const TPaths &paths) {
    size_t n = 0;
    for (const TPath &path : paths)
        n += path.size();
    return n;
}

// The shapefile a reader read, by its name in the archive; null when it read none.
inline std::string JsonMember(const std::string &shpPath) {
    return shpPath.empty() ? "null" : JsonString(std::filesystem::path(shpPath).filename().string());
}

// One JSON line per archive from read(file, copy), each file copied into the run's folder as `name`.
template <class TRead>
int InspectEachArchive(const std::vector<std::string> &files, const std::string &name, TRead read) {
    const TArchiveFolder folder;
    return InspectEachFile(files, false, [&](const std::string &file, const std::string &) {
        const std::string copy = folder.Copy(file, name);
        return copy.empty() ? TFeedLine{false, {}, {}, "cannot read the file"} : read(file, copy);
    });
}

// The line of an archive read: whole unless the reader names damage; the member read, then the
// reader's other fields and its areas, each made by json(area).
template <class TAreas, class TJson>
TFeedLine ArchiveLine(const std::string &damage, const std::string &shpPath, const std::string &fields,
                      const TAreas &areas, TJson json) {
    return {damage.empty(),
            damage,
            ",\"member\":" + JsonMember(shpPath) + fields + ",\"areas\":" + JsonList(areas, json),
            {}};
}

} // namespace inspect
