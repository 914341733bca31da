// Multispectral RGB product definitions: their INI file, the shader template and its compilation.
#include "imagery/goes_multispectral.h"

#include "core/globals.h"
#include "core/globals_files.h"
#include "imagery/goes_extended.h"
#include "imagery/goes_windows.h"
#include "platform/os/mem_ini_file.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

// Keeps the list of RGB products, each a set of up to four band channels plus lines of HLSL, and
// turns them into pixel shaders. LoadMultispectralRGBProducts fills the working list from the INI
// file, and PublishMultispectralRGBProducts hands readers a snapshot of it. Compiling fills a
// shader template with the product's channels and code; a new text is stored and saved only after
// it has compiled. Each definition's lock guards its lines, shader, error text and attempt flag,
// which other code reads through the getters.
TMultispectralRGBProductList MultispectralRGBProducts;
std::unique_ptr<TMemIniFile> MultispectralRGBINI;
bool MultispectralRGBEditorFilling = false;
std::string MultispectralRGBDiagnostics;

namespace {

const char *const kTemplatePath = "shaders/GOES/MultispectralRGB.ps";
const char *const kUserFile = "GOESMultispectralRGBProducts.ini";
const char *const kDefaultFile = "DefaultGOESMultispectralRGBProducts.ini";

// Starts as an empty list, so a reader gets a valid pointer even before the first load.
std::atomic<std::shared_ptr<const TMultispectralRGBProductList>> publishedProducts{
    std::make_shared<const TMultispectralRGBProductList>()};

// "Day Cloud Phase" gives section "DayCloudPhase". Names that differ only in spaces share one
// section; the full name is stored in the section's Name value.
std::string SectionName(const std::string &name) {
    std::string section = name;
    std::erase(section, ' ');
    return section;
}

// The search resumes behind the inserted text, so a replacement that contains `what` is not
// replaced again. `what` must not be empty.
void ReplaceAll(std::string &text, const std::string &what, const std::string &with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// Replaces `what` where it stands in code, not where a line comment mentions it: the product's lines
// go into the function body even when the template's header comment names the placeholder.
void ReplaceInCode(std::string &text, const std::string &what, const std::string &with) {
    size_t line = 0;
    while (line < text.size()) {
        size_t end = text.find('\n', line);
        if (end == std::string::npos)
            end = text.size();
        // The part of the line that counts as code ends at its first "//", or at the line's end if
        // the next "//" belongs to a later line.
        size_t comment = text.find("//", line);
        if (comment == std::string::npos || comment > end)
            comment = end;
        const size_t at = text.find(what, line);
        if (at != std::string::npos && at < comment) {
            text.replace(at, what.size(), with);
            // Goes on behind the inserted code, so a placeholder inside the product's own lines
            // stays as written, while the rest of the template line is still searched.
            line = at + with.size();
            continue;
        }
        line = end + 1;
    }
}

// Channels count from 0 in the file: Key("Channel", 2, "Band") gives "Channel2Band".
std::string Key(const char *prefix, int c, const char *suffix) {
    return prefix + std::to_string(c) + suffix;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Comma text

namespace imagery {

// Puts all lines into one INI value that FromCommaText can split again. The lines `x = 1;` and an
// empty one become `"x = 1;",""`. An empty list gives an empty string, while a single empty line
// gives `""`, so the two stay distinct.
std::string ToCommaText(const std::vector<std::string> &lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        if (i > 0)
            out += ',';
        // Blanks, commas and quotes would split or end an item when read back, so such lines are
        // quoted. The unsigned cast keeps bytes above 127 from turning negative and passing for
        // control characters.
        const bool quote = line.empty() || std::any_of(line.begin(), line.end(), [](char c) {
                               return static_cast<unsigned char>(c) <= ' ' || c == ',' || c == '"';
                           });
        if (!quote) {
            out += line;
            continue;
        }
        out += '"';
        // Quotes inside a line are doubled: `say "x"` is stored as `"say ""x"""`.
        for (char c : line) {
            if (c == '"')
                out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

// Outside quotes a blank separates items just as a comma does: `a b,"c ""d""",` gives a, b, c "d"
// and an empty item. A quoted item without a closing quote runs to the end of the text.
std::vector<std::string> FromCommaText(const std::string &text) {
    std::vector<std::string> lines;
    const auto blank = [](char c) { return c != '\0' && static_cast<unsigned char>(c) <= ' '; };
    size_t p = 0;
    const size_t n = text.size();
    while (p < n && blank(text[p]))
        ++p;
    while (p < n) {
        std::string s;
        if (text[p] == '"') {
            ++p;
            while (p < n) {
                if (text[p] == '"') {
                    if (p + 1 < n && text[p + 1] == '"') {
                        s += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                s += text[p++];
            }
        } else {
            const size_t start = p;
            while (p<n &&static_cast<unsigned char>(text[p])> ' ' && text[p] != ',')
                ++p;
            s = text.substr(start, p - start);
        }
        lines.push_back(std::move(s));
        while (p < n && blank(text[p]))
            ++p;
        if (p < n && text[p] == ',') {
            // A comma at the very end announces one more, empty item, which the outer loop would
            // not see because the text is used up.
            if (p + 1 == n)
                lines.emplace_back();
            do
                ++p;
            while (p < n && blank(text[p]));
        }
    }
    return lines;
}

} // namespace imagery

// ---------------------------------------------------------------------------------------------
// Definitions

std::vector<std::string> TMultispectralRGBProductDefinition::HLSL() const {
    std::lock_guard guard(lock_);
    return hlsl_;
}

// Replaces the lines only; the shader in use stays until the next successful compile.
void TMultispectralRGBProductDefinition::SetHLSL(std::vector<std::string> lines) {
    std::lock_guard guard(lock_);
    hlsl_ = std::move(lines);
}

// True once a compile has been attempted, whether or not it succeeded, so it must be read together
// with PS() or CompileError().
bool TMultispectralRGBProductDefinition::PSTryCompile() const {
    std::lock_guard guard(lock_);
    return psTryCompile_;
}

gpu::Ref<gpu::PixelShader> TMultispectralRGBProductDefinition::PS() const {
    std::lock_guard guard(lock_);
    return ps_;
}

// Empty after a successful compile. A rejected edit leaves it alone, since the product's stored
// lines did not fail.
std::string TMultispectralRGBProductDefinition::CompileError() const {
    std::lock_guard guard(lock_);
    return compileError_;
}

std::string FillMultispectralRGBTemplate(const std::string &source, const TMultispectralRGBProductDefinition &d,
                                         const std::vector<std::string> &lines) {
    std::string text = source;
    // A marker turns into nothing for an enabled channel and into "//" for a disabled one, which
    // comments out the rest of that template line.
    for (int n = 1; n <= 4; ++n)
        ReplaceAll(text, "$DOCH" + std::to_string(n), d.BandsEnabled[size_t(n - 1)] ? "" : "//");
    for (int n = 1; n <= 4; ++n) {
        // The conversion line stays active only for an enabled channel whose stored band is above
        // 5: a stored 5 comments it out, a stored 6 keeps it.
        const bool convert = d.BandsEnabled[size_t(n - 1)] && d.Bands[size_t(n - 1)] > 5;
        ReplaceAll(text, "$CONVCH" + std::to_string(n), convert ? "" : "//");
    }
    std::string code;
    for (size_t i = 0; i < lines.size(); ++i)
        code += (i ? "\n" : "") + lines[i];
    // The product's code goes in last, so text such as $DOCH1 within it is not touched by the
    // replacements above.
    ReplaceInCode(text, "$CUSTOM_HLSL_CODE", code);
    return text;
}

// Without NewHLSL it compiles the stored lines; with it, the given lines are tried and become the
// stored ones only on success. Every failure returns false and leaves the shader already in use in
// place.
bool TMultispectralRGBProductDefinition::CompileMultispectralShader(bool showErrors,
                                                                    const std::vector<std::string> *NewHLSL) {
    std::vector<std::string> lines;
    {
        // The lock is held just long enough to copy the lines, so the getters need not wait for
        // the compiler.
        std::lock_guard guard(lock_);
        psTryCompile_ = true;
        lines = NewHLSL ? *NewHLSL : hlsl_;
    }
    if (lines.empty())
        return false;
    auto showError = [&](std::string text) {
        if (!NewHLSL) {
            // The definition's own lines fail: the status line names the product with this text.
            std::string first = text.substr(0, text.find('\n'));
            // Only the first line of the compiler's text is kept; a carriage return or spaces left
            // at its end are cut off. Should nothing remain, a fixed text is used, so a failure
            // never looks like the empty "no error" state.
            while (!first.empty() && (first.back() == '\r' || first.back() == ' '))
                first.pop_back();
            std::lock_guard guard(lock_);
            compileError_ = first.empty() ? "compile error" : first;
        }
        if (!showErrors)
            return;
        std::string crlf;
        for (char c : text) {
            if (c == '\n')
                crlf += '\r';
            crlf += c;
        }
        if (imagery::WindowHooks.DisplayLargeString)
            imagery::WindowHooks.DisplayLargeString(crlf, "HLSL Pixel Shader Syntax/Compile Error");
    };
    std::string source;
    try {
        source = ReadAllTextAnsi(dx11::ResolveShaderPath(kTemplatePath));
    } catch (const std::exception &) {
        showError(std::string("Shader load error: Non-existent shader ") + kTemplatePath);
        return false;
    }
    std::vector<uint8_t> blob;
    try {
        CompileShaderSource(FillMultispectralRGBTemplate(source, *this, lines), "PS_main", "ps_5_0", blob);
    } catch (const EShaderCompileError &e) {
        showError(e.what());
        return false;
    }
    gpu::Ref<gpu::PixelShader> shader;
    // Without a device the method fails with no message, even though the source itself compiled.
    if (!D3DDevice || blob.empty() || gpu::Failed(D3DDevice->CreatePixelShader(blob.data(), blob.size(), &shader)))
        return false;
    dx11::CheckConstantBufferLayout(shader.get(), 0,
                                    dx11::CBufferLayout<imagery::TMultispectralRGBConstants>::Members(),
                                    sizeof(imagery::TMultispectralRGBConstants), kTemplatePath, "PS_main");
    {
        // Shader, error text and lines change under one lock, so a reader cannot catch them
        // halfway through the exchange.
        std::lock_guard guard(lock_);
        ps_ = std::move(shader);
        compileError_.clear();
        if (NewHLSL)
            hlsl_ = *NewHLSL;
    }
    // Runs after the lock is released, because saving calls HLSL(), which takes the lock itself.
    // Recompiling stored lines changes no text, so nothing is saved then.
    if (NewHLSL) {
        Update();
        if (TFrmGOESExtended *w = FrmGOESExtendedIfCreated())
            w->UpdateRGBMultispectralProducts();
    }
    return true;
}

void TMultispectralRGBProductDefinition::Update() {
    UpdateINI();
}

void TMultispectralRGBProductDefinition::UpdateINI() {
    OpenMultispectralRGBINI();
    TMemIniFile &ini = *MultispectralRGBINI;
    const std::string name = Name.load();
    const std::string section = SectionName(name);
    ini.WriteString(section, "Name", name);
    ini.WriteString(section, "HLSL", imagery::ToCommaText(HLSL()));
    for (int c = 0; c < 4; ++c) {
        ini.WriteBool(section, Key("Channel", c, "Enabled"), BandsEnabled[size_t(c)]);
        ini.WriteInteger(section, Key("Channel", c, "Band"), Bands[size_t(c)].load());
    }
    ini.WriteInteger(section, "SendCPalChannelIdx", BandCPal.load());
    ini.WriteInteger(section, "Contrast", Contrast.load());
    ini.WriteInteger(section, "Gamma", Gamma.load());
    ini.WriteBool(section, "DoContrast", DoContrast);
    ini.WriteBool(section, "DoGamma", DoGamma);
    ini.WriteBool(section, "AdditiveBlending", Additive);
    // Comes last so that one file update covers all the values set above.
    ini.UpdateFile();
}

// ---------------------------------------------------------------------------------------------
// The list and its file

TMultispectralRGBProductListRef PublishedMultispectralRGBProducts() {
    return publishedProducts.load();
}

// Copies the list, not the definitions, which are shared pointers: a later change to a definition
// shows through an old snapshot, but a product added to the list appears only after another call.
void PublishMultispectralRGBProducts() {
    publishedProducts.store(std::make_shared<const TMultispectralRGBProductList>(MultispectralRGBProducts));
}

void OpenMultispectralRGBINI() {
    const std::string user = DataFolder + kUserFile;
    const std::string defaults = DataFolder + kDefaultFile;
    std::error_code ec;
    // The defaults are copied only while the user has no file, so edited products are not
    // overwritten. This must come before the file is opened below, or the first run would start
    // without them.
    if (!std::filesystem::exists(user, ec) && std::filesystem::exists(defaults, ec))
        core::CopyFileAtomically(defaults, user);
    if (!MultispectralRGBINI)
        MultispectralRGBINI = std::make_unique<TMemIniFile>(user);
}

// The next OpenMultispectralRGBINI call creates the object again from the user's file.
void FreeMultispectralRGBINI() {
    MultispectralRGBINI.reset();
}

// Readers that still hold the previous snapshot keep its definitions alive until they let it go.
void FreeMultispectralRGBProducts() {
    MultispectralRGBProducts.clear();
    PublishMultispectralRGBProducts();
}

// Reads the file only while the list is empty, so repeated calls just add to the diagnostics. A
// reload needs FreeMultispectralRGBProducts first, and FreeMultispectralRGBINI too if the file is
// to be opened anew.
void LoadMultispectralRGBProducts() {
    const auto start = std::chrono::steady_clock::now();
    MultispectralRGBDiagnostics += "PLS. Len: " + std::to_string(MultispectralRGBProducts.size()) + "\r\n";
    if (MultispectralRGBProducts.empty()) {
        OpenMultispectralRGBINI();
        FreeMultispectralRGBProducts();
        const TMemIniFile &ini = *MultispectralRGBINI;
        for (const std::string &section : ini.ReadSections()) {
            // Sections without both a name and code are not products and are skipped.
            if (!ini.ValueExists(section, "Name") || !ini.ValueExists(section, "HLSL"))
                continue;
            auto d = std::make_shared<TMultispectralRGBProductDefinition>();
            d->Name = ini.ReadString(section, "Name", "");
            d->SetHLSL(imagery::FromCommaText(ini.ReadString(section, "HLSL", "")));
            for (int c = 0; c < 4; ++c) {
                d->BandsEnabled[size_t(c)] = ini.ReadBool(section, Key("Channel", c, "Enabled"), false);
                // The clamp comes before the narrowing cast: 300 becomes 15, where the bare cast
                // would give 44. A missing value falls back to c + 1, so channels 0 to 3 get 1 to
                // 4.
                d->Bands[size_t(c)] =
                    static_cast<uint8_t>(std::clamp(ini.ReadInteger(section, Key("Channel", c, "Band"), c + 1), 0, 15));
            }
            d->BandCPal = ini.ReadInteger(section, "SendCPalChannelIdx", -1);
            d->Contrast = ini.ReadInteger(section, "Contrast", 20);
            d->Gamma = ini.ReadInteger(section, "Gamma", 20);
            d->DoContrast = ini.ReadBool(section, "DoContrast", false);
            d->DoGamma = ini.ReadBool(section, "DoGamma", false);
            d->Additive = ini.ReadBool(section, "AdditiveBlending", false);
            MultispectralRGBProducts.push_back(std::move(d));
        }
        // Published once, after the last section, so readers see the empty list or the full one.
        // No shader is compiled here.
        PublishMultispectralRGBProducts();
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    MultispectralRGBDiagnostics += "SC: " + std::to_string(MultispectralRGBProducts.size()) + "\r\n" +
                                   "Load time: " + std::to_string(ms) + " ms\r\n";
}
