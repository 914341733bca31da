// viz4-inspect warninglist: the rows the "Severe Warnings List" and "Severe Watches List" windows show
// after each product of a warning text arrives (fields in kUsage).
#include "hazards/nws_watches.h"
#include "hazards/warnings_list.h"
#include "hazards/watches_list.h"
#include "inspect_input.h"

#include <QApplication>
#include <QTreeWidget>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace {

using namespace inspect;
namespace fs = std::filesystem;

constexpr const char *kUsage =
    "viz4-inspect warninglist FILE...: each NWS text (one product, or an hourly file of many) read by the "
    "hourly warning file loader, the warning events built from it, and the rows the warnings and watches "
    "list windows show. One JSON line per product of the file, in file order: \"file\", \"product\" (its "
    "index among the file's products), \"wmo\" (its WMO heading), \"issued\" (its issuance, UTC), and "
    "\"warnings\" and \"watches\": {\"columns\": the list's column captions, \"rows\": [{\"cells\": the "
    "texts the row shows, \"issued\", \"expires\" (UTC; null: until further notice), \"vertices\": the "
    "corners of the outline drawn now (warnings: the last polygon state; watches: the aviation box), "
    "\"states\": the polygon states}]} as the lists stand right after the product arrived: the file's "
    "products up to it loaded, the clock at its issuance. Times are shown in UTC.\n";

std::string ReadBytes(const std::string &path, bool &ok) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    ok = static_cast<bool>(in) || in.eof();
    return bytes.str();
}

// The list's UTC time of a row time the list keeps as local time.
std::string RowTime(TDateTime local) {
    if (nws::IsOpenEnd(local))
        return "null";
    return JsonTime(local - LocalUTCOffsetHours() / 24.0);
}

std::string Columns(const QTreeWidget &view) {
    std::string out = "[";
    for (int c = 0; c < view.columnCount(); ++c)
        out += (c ? "," : "") + JsonString(view.headerItem()->text(c).toStdString());
    return out + "]";
}

// The texts of each shown row, as the view shows them, with the numbers behind them.
template <class TVertices>
std::string Rows(const hazards::TListWindow &window, const QTreeWidget &view, TVertices vertices) {
    std::string out = "[";
    for (int i = 0; i < view.topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = view.topLevelItem(i);
        const hazards::TListRow &row = window.Rows()[size_t(i)];
        std::string cells = "[";
        for (int c = 0; c < view.columnCount(); ++c)
            cells += (c ? "," : "") + JsonString(item->text(c).toStdString());
        int count = 0, states = 0;
        vertices(row, count, states);
        out += std::string(i ? "," : "") + "{\"cells\":" + cells + "],\"issued\":" + RowTime(row.issued) +
               ",\"expires\":" + RowTime(row.expires) + ",\"vertices\":" + std::to_string(count) +
               ",\"states\":" + std::to_string(states) + "}";
    }
    return out + "]";
}

// One line per product: the lists after the file's text up to the product's end was loaded.
int InspectWarningLists(const std::vector<std::string> &arguments) {
    std::vector<std::string> files = arguments;
    const bool requests = TakeFlag(files, "--requests");
    if (!requests && files.empty()) {
        std::cerr << kUsage << kRequestsUsage;
        return 2;
    }
    // The lists show local times: UTC, so that they read as the products' own times.
    setenv("TZ", "UTC", 1);
    tzset();
    if (!std::getenv("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "viz4-inspect";
    static char *argv[] = {name, nullptr};
    QApplication app(argc, argv);
    const fs::path scratch = fs::temp_directory_path() / ("viz4-inspect-warninglist-" + std::to_string(getpid()));
    fs::create_directories(scratch);
    const std::string hourly = (scratch / "warnings.txt").string();

    TDateTime now = 0;
    nws::WarningServices().nowUTC = [&now] { return now; };

    const auto run = [&](const std::vector<std::string> &files) {
        int status = 0;
        for (const std::string &file : files) {
            // Each file read as if alone: new list windows, no warning or watch of the file before.
            auto warnings = std::make_unique<TFrmWarningsList>();
            auto watches = std::make_unique<TFrmWatchesList>();
            QTreeWidget &warningView = *warnings->wListView, &watchView = *watches->wListView;
            PolygonWarnings.clear();
            {
                nws::TWatchesLock lock;
                WatchOutlineMessages.clear();
                SevereWatches.clear();
            }
            bool ok = false;
            const std::string text = nws::DecodeTextFileBytes(ReadBytes(file, ok));
            if (!ok) {
                std::cout << "{\"file\":" << JsonString(file) << ",\"error\":\"cannot read the file\"}\n";
                status = 1;
                continue;
            }
            const std::vector<std::string> pieces = nws::SplitWarningFileText(text);
            size_t end = 0;
            for (size_t k = 0; k < pieces.size(); ++k) {
                end = text.find(pieces[k], end) + pieces[k].size();
                TNWSTextAdvisoryCommands product;
                product.Parse(pieces[k]);
                if (product.msgTimeStamp == 0)
                    continue; // no issuance line: nothing arrives at a known time
                // The hourly file as it stood when this product arrived, read by the file loader; the watch
                // parsers read the same text as their watch file.
                std::ofstream(hourly, std::ios::binary | std::ios::trunc) << text.substr(0, end);
                TNWSTextAdvisoryFile loaded;
                loaded.localPath = hourly;
                loaded.Parse();
                now = 0;
                for (const TNWSTextAdvisoryCommands &p : loaded.Tokens)
                    now = std::max(now, p.msgTimeStamp);
                now = std::max(now, product.msgTimeStamp);
                PolygonWarnings = nws::BuildWarningEvents({&loaded}, nullptr);
                {
                    nws::TWatchesLock lock;
                    WatchOutlineMessages.clear();
                }
                ParseWOU64(hourly);
                ParseWatchSAWAndWWP(hourly);
                warnings->UpdateList();
                watches->UpdateList();

                const std::string warningRows =
                    Rows(*warnings, warningView, [](const hazards::TListRow &row, int &count, int &states) {
                        for (const TNWSPolygonWarning &w : PolygonWarnings)
                            if (!w.polyStates.empty() && w.ETN == row.number && w.cccc == row.office &&
                                hazards::WarningListImage(w) == row.image) {
                                count = int(w.polyStates.back().vertices.size());
                                states = int(w.polyStates.size());
                                return;
                            }
                    });
                const std::string watchRows =
                    Rows(*watches, watchView, [](const hazards::TListRow &row, int &count, int &states) {
                        for (const TNWSSevereWatch &w : SevereWatches)
                            if (w.id == row.number && w.TOR == (row.image == 1)) {
                                count = w.AvBoxDefined ? int(w.AvBox.size()) : 0;
                                states = int(w.polyStates.size());
                                return;
                            }
                    });
                std::cout << "{\"file\":" << JsonString(file) << ",\"product\":" << k
                          << ",\"wmo\":" << JsonString(product.WMOHeader)
                          << ",\"issued\":" << JsonTime(product.msgTimeStamp)
                          << ",\"warnings\":{\"columns\":" << Columns(warningView) << ",\"rows\":" << warningRows
                          << "},\"watches\":{\"columns\":" << Columns(watchView) << ",\"rows\":" << watchRows << "}}\n";
            }
        }
        std::cout << std::flush;
        return status;
    };
    const int status = requests ? RunEachRequest(run) : run(files);
    PolygonWarnings.clear();
    nws::WarningServices().nowUTC = nullptr;
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return status;
}

const Register registerWarningLists("warninglist", InspectWarningLists);

} // namespace
