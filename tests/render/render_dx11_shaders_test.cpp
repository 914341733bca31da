// Shader loading: every shader of the program compiles and links, the compiled copies are used
// until their source changes, errors reach the start-up error list with their texts and start-up
// goes on, and constant records are checked against the compiled shaders.
#include "render_dx11_test_support.h"

#include "platform/hlsl/shader_cache.h"

#include <chrono>

using namespace dx11test;

namespace {

// The entry point a shader file uses, from the names the program compiles with.
std::string EntryPointOf(const fs::path &file, const std::string &text) {
    const std::string ext = file.extension().string();
    std::vector<std::string> candidates;
    if (ext == ".vs")
        candidates = {"VS_main", "RenderSceneVS"};
    else if (ext == ".ps")
        candidates = {"PS_main", "RenderScenePS"};
    else if (ext == ".gs")
        candidates = {"GS_main", "GSScene"};
    // The name counts only with a parenthesis directly after it or after one space, so a mere
    // mention is passed over. The first candidate found wins.
    for (const auto &c : candidates)
        if (text.find(c + "(") != std::string::npos || text.find(c + " (") != std::string::npos)
            return c;
    // An empty result means no known name was found; the caller turns it into a test failure.
    return {};
}

TEST(ProgramShaders, EveryShaderFileCompilesAndLinks) {
    testsupport::TOffscreenGL gl(4, 4);
    if (!gl.Ready())
        GTEST_SKIP() << gl.Why();
    int checked = 0;
    for (const auto &entry : fs::recursive_directory_iterator(fs::path(VIZ4_SOURCE_DIR) / "shaders")) {
        const fs::path p = entry.path();
        const std::string ext = p.extension().string();
        // The folder also holds files that are not shader sources, such as compiled copies, whose
        // extension is .cso.
        if (!entry.is_regular_file() || (ext != ".vs" && ext != ".ps" && ext != ".gs"))
            continue;
        std::string text;
        ASSERT_TRUE(platform::hlsl::ReadShaderSource(p, text));
        SCOPED_TRACE(p.string());
        // Templates carry "$" placeholders; their drawing units fill and compile them.
        if (text.find('$') != std::string::npos)
            continue;
        const std::string entryPoint = EntryPointOf(p, text);
        ASSERT_FALSE(entryPoint.empty()) << "no known entry point";
        const std::string profile = ext == ".vs" ? "vs_5_0" : ext == ".ps" ? "ps_5_0" : "gs_5_0";
        std::vector<uint8_t> blob;
        // A compile error is recorded as a failure and the loop goes on, so one run lists all the
        // shaders that do not compile.
        try {
            blob = testsupport::TOffscreenGL::Compile(text, entryPoint, profile);
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        // Starts as a failure, so the check below passes only if one of the three create calls
        // succeeded.
        gpu::Result r = gpu::kFail;
        if (ext == ".vs") {
            gpu::Ref<gpu::VertexShader> s;
            r = gl.Device()->CreateVertexShader(blob.data(), blob.size(), &s);
        } else if (ext == ".ps") {
            gpu::Ref<gpu::PixelShader> s;
            r = gl.Device()->CreatePixelShader(blob.data(), blob.size(), &s);
        } else {
            gpu::Ref<gpu::GeometryShader> s;
            r = gl.Device()->CreateGeometryShader(blob.data(), blob.size(), &s);
        }
        EXPECT_TRUE(gpu::Succeeded(r)) << gl.Device()->LastErrorText();
        ++checked;
    }
    // Without a lower bound, a folder holding nothing but templates would pass with no shader
    // checked.
    EXPECT_GE(checked, 9);
}

TEST_F(DX11Env, UntouchedShadersLoadFromTheirCopiesAndATouchedOneCompilesOnce) {
    auto &counters = platform::hlsl::Counters();
    ASSERT_TRUE(Init());
    // The counters go on across device starts, so the later checks compare with values noted here
    // and not with zero.
    const uint64_t firstCompiles = counters.compiled;
    // The copy lies beside its source under the same name with .cso added.
    EXPECT_TRUE(fs::exists(Root() / "shaders/Raster/Contours.ps.cso"));

    // A second start compiles nothing.
    dx11::ReleaseDevice();
    const uint64_t loadedBefore = counters.loaded;
    ASSERT_TRUE(Init());
    EXPECT_EQ(counters.compiled, firstCompiles);
    EXPECT_GE(counters.loaded - loadedBefore, 9u);

    // An edited source compiles once through "Recompile shaders", then loads again.
    const fs::path contours = Root() / "shaders/Raster/Contours.ps";
    WriteFile(contours, ReadFile(contours) + "\n// edited\n");
    // The source is dated one second after its copy, so the edit counts as newer however coarse
    // the file times are and however quickly the test runs.
    fs::last_write_time(contours, fs::last_write_time(contours.string() + ".cso") + std::chrono::seconds(1));
    RecompileShaders();
    EXPECT_EQ(counters.compiled, firstCompiles + 1);
    // The first call compiled the edited file and renewed its copy, so the second has nothing left
    // to compile and the count stays.
    RecompileShaders();
    EXPECT_EQ(counters.compiled, firstCompiles + 1);
    EXPECT_TRUE(ContoursShader.PS);
    EXPECT_EQ(StartupErrorLog, "");
}

TEST_F(DX11Env, CompiledCopyWithoutItsSourceStillLoads) {
    ASSERT_TRUE(Init());
    fs::remove(Root() / "shaders/Raster/ContourPass.ps");
    // Init made the copy while the source was still there. Loading by the source's path must now
    // fall back on that copy without reporting an error.
    ContourPassShader.Load("shaders/Raster/ContourPass.ps");
    EXPECT_TRUE(ContourPassShader.PS);
    EXPECT_EQ(StartupErrorLog, "");
}

TEST_F(DX11Env, MissingShaderIsReportedAndLeftNil) {
    ASSERT_TRUE(Init());
    gpu::Ref<gpu::PixelShader> ps;
    gpu::Ref<gpu::Buffer> constants;
    LoadPixelShader("shaders/Raster/Nope.ps", ps, 20, &constants);
    EXPECT_FALSE(ps);
    EXPECT_TRUE(constants); // the constant buffer is made all the same
    // Comparing the whole text fixes the order as well: first why loading failed, then that no
    // shader was created.
    EXPECT_EQ(StartupErrorLog, "Shader load error: Non-existent shader shaders/Raster/Nope.ps\r\n"
                               "PS shader create failed for shaders/Raster/Nope.ps\r\n");
}

TEST_F(DX11Env, SyntaxErrorIsReportedAndStartUpGoesOn) {
    const fs::path contours = Root() / "shaders/Raster/Contours.ps";
    // Appended behind valid code and before Init, so start-up finds a source that differs from any
    // copy and has to compile it.
    WriteFile(contours, ReadFile(contours) + "\nfloat4 broken( { }\n");
    ASSERT_TRUE(Init());
    EXPECT_TRUE(DeviceReady);
    EXPECT_FALSE(ContoursShader.PS);
    EXPECT_TRUE(ContourPassShader.PS);
    const auto lines = Lines(StartupErrorLog);
    // Has to stop the test on a mismatch, as the lines are then read by index.
    ASSERT_EQ(lines.size(), 2u) << StartupErrorLog;
    // rfind with position 0 asks whether the line starts with the text; what follows is the
    // compiler's wording, of which only the word ERROR is checked.
    EXPECT_EQ(lines[0].rfind("Shader compile error / PS_main / shaders/Raster/Contours.ps: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("ERROR"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "PS shader create failed for shaders/Raster/Contours.ps");
    // The viewport entry is the last one of a start-up, so finding it at the end shows that the
    // device creation ran through after the error.
    EXPECT_TRUE(Log().ends_with("Post-creation viewport size: 64,48\r\n")) << Log();
}

TEST_F(DX11Env, BrokenPassThroughShaderDoesNotStopTheDeviceCreation) {
    // Two different failures at once: this file does not compile, and the next one is missing
    // altogether.
    WriteFile(Root() / "shaders/PassThrough/PassThroughColor.ps", "float4 RenderScenePS( : SV_Target { }");
    fs::remove(Root() / "shaders/PassThrough/PassThroughTexture.ps");
    ASSERT_TRUE(Init());
    EXPECT_TRUE(DeviceReady);
    EXPECT_FALSE(ColorPixelShader);
    EXPECT_FALSE(TexturePixelShader);
    EXPECT_TRUE(ColorVertexShader && TelestratePixelShader && ContoursShader.PS);
    const auto lines = Lines(StartupErrorLog);
    // One line for each broken shader. Unlike the raster shaders above, these get no second line
    // about the failed creation.
    ASSERT_EQ(lines.size(), 2u) << StartupErrorLog;
    EXPECT_EQ(lines[0].rfind("Shader compile error / RenderScenePS / shaders/PassThrough/PassThroughColor.ps: ", 0),
              0u);
    EXPECT_EQ(lines[1], "Shader load error: Non-existent shader shaders/PassThrough/PassThroughTexture.ps");
}

TEST_F(DX11Env, ShaderCreatorErrorsAreReportedAndTheOthersStillRun) {
    static int spritesCreated;
    // A static keeps its value when the test is repeated in the same process, so it is set back
    // here.
    spritesCreated = 0;
    dx11::Hooks.CreateFontShaders = [] {
        std::vector<uint8_t> blob;
        // The name missing is not declared, so compiling throws out of the hook. Start-up has to
        // catch that, report it and still call the sprite hook afterwards.
        CompileShaderSource("float4 PS_main() : SV_Target { return missing; }", "PS_main", "ps_5_0", blob);
    };
    dx11::Hooks.CreateSpriteShaders = [] { ++spritesCreated; };
    ASSERT_TRUE(Init());
    EXPECT_EQ(spritesCreated, 1);
    EXPECT_EQ(StartupErrorLog.rfind("Shader compile error / PS_main / : ", 0), 0u) << StartupErrorLog;
    EXPECT_NE(StartupErrorLog.find("missing"), std::string::npos);
}

// A record whose last member the shader does not have, and one with a float array that the
// shader lays out in 16-byte elements.
struct TShortContours {
    // Four floats fill bytes 0 to 15, so colors1 starts at 16, on the 16-byte boundary the shader
    // rules ask for.
    float dtx, width, alphaC, kernel;
    float colors1[4];
};
struct TWeights {
    float weights[4];
};

} // namespace

// A dx11 template cannot be specialised inside the unnamed namespace, so that is closed above and
// opened again below. The specialisation has to stand before the test that loads a shader with
// this record.
template <> struct dx11::CBufferLayout<TShortContours> {
    static std::vector<dx11::TCBufferMember> Members() {
        return {VIZ4_CBUFFER_MEMBER(TShortContours, dtx), VIZ4_CBUFFER_MEMBER(TShortContours, width),
                VIZ4_CBUFFER_MEMBER(TShortContours, alphaC), VIZ4_CBUFFER_MEMBER(TShortContours, kernel),
                VIZ4_CBUFFER_MEMBER(TShortContours, colors1)};
    }
};
template <> struct dx11::CBufferLayout<TWeights> {
    static std::vector<dx11::TCBufferMember> Members() { return {VIZ4_CBUFFER_MEMBER(TWeights, weights)}; }
};

namespace {

TEST_F(DX11Env, ConstantRecordsAreCheckedAgainstTheCompiledShader) {
    ASSERT_TRUE(Init());
    // The log has to be empty here, so that what is found later comes from the two records made
    // for this test.
    ASSERT_EQ(StartupErrorLog, ""); // the program's own records match their shaders

    TDirect3DManagedPixelShader<TShortContours> shortRecord;
    shortRecord.Load("shaders/Raster/Contours.ps");
    // A mismatch is reported but does not stop the shader from loading.
    EXPECT_TRUE(shortRecord.PS);
    EXPECT_NE(StartupErrorLog.find("Constant buffer mismatch / PS_main / shaders/Raster/Contours.ps: member colors2 "
                                   "is not in the record"),
              std::string::npos)
        << StartupErrorLog;

    // Cleared so the next search cannot match text left by the first record.
    StartupErrorLog.clear();
    WriteFile(Root() / "shaders/Test/Weights.ps", R"(
cbuffer W : register(b0) { float weights[4]; };
float4 PS_main(float4 p : SV_Position) : SV_Target { return float4(weights[0], weights[1], weights[2], weights[3]); }
)");
    TDirect3DManagedPixelShader<TWeights> weights;
    weights.Load("shaders/Test/Weights.ps");
    // Both sides start at 0 and only the sizes differ: four elements of 16 bytes make 64 in the
    // shader, four packed floats make 16 in the record.
    EXPECT_NE(StartupErrorLog.find("member weights at offset 0 size 64 in the shader, offset 0 size 16 in the record"),
              std::string::npos)
        << StartupErrorLog;
}

TEST(ShaderTemplates, CompiledFromMemoryWithoutACopy) {
    std::string source = "cbuffer C : register(b0) { float a; };\n"
                         "float4 PS_main(float4 p : SV_Position) : SV_Target { return float4($ALPHA, 0, 0, a); }";
    // 6 is the length of the placeholder, dollar sign included; another count would leave part of
    // it behind or cut into the code after it.
    source.replace(source.find("$ALPHA"), 6, "0.5");
    std::vector<uint8_t> blob;
    CompileShaderSource(source, "PS_main", "ps_5_0", blob);
    EXPECT_FALSE(blob.empty());
    try {
        // The placeholder is left unfilled, which is a compile error. The blob still holds the
        // result of the call above, and the check in the handler makes sure that a failed compile
        // empties it, so no caller can go on with old code.
        CompileShaderSource("float4 PS_main() : SV_Target { return $ALPHA; }", "PS_main", "ps_5_0", blob);
        FAIL() << "no error";
    } catch (const EShaderCompileError &e) {
        EXPECT_EQ(e.EntryPoint, "PS_main");
        EXPECT_EQ(e.Path, "");
        EXPECT_TRUE(blob.empty());
    }
}

} // namespace
