#pragma once
// A second, experimental background engine beside the terrain pyramid: a quad tree whose tiles are
// chosen by their projected size on screen, textured from pictures in a local folder, faded in
// over 300 ms and released 2 s after they leave the view. Nothing creates a tree in normal use: only
// the hidden development command does (ActivateBackgroundQuadTree). The tree, its lists and its
// resources belong to the rendering thread; meshes and files are prepared on the shared pool and
// become GPU objects on the rendering thread.

#include "core/globals.h"
#include "render/render_dx11.h"

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace platform::os {
class TTask;
}

// The folder of the tile pictures (LSC_<w>, E_<w>, C_<w> below it); empty: none (the default).
extern std::string QuadTreeImageFolder;

class TZRK4QuadTile {
public:
    TZRK4QuadTile(float X, float Y, float W, float MaxWidthVisible, float MinCreateWidth, float MinDynamicWidth,
                  int32_t YDir, int32_t TexCount, float PixelRes);
    ~TZRK4QuadTile();
    TZRK4QuadTile(const TZRK4QuadTile &) = delete;
    TZRK4QuadTile &operator=(const TZRK4QuadTile &) = delete;

    void ComputeVisibility(std::vector<TZRK4QuadTile *> &VisList);
    float Alpha() const;
    void Unload();
    bool FreeOld(const std::vector<TZRK4QuadTile *> &VisList, uint32_t rThresholdMs);
    bool KeepVisible(const std::vector<TZRK4QuadTile *> *VisList);
    bool ChildrenFullyVisible() const;
    void Load() {}
    // Takes a finished mesh over to the GPU (rendering thread).
    void TakeMesh();

    TFloatRect Rect;
    std::array<glm::vec3, 4> Rect3D{};
    glm::vec3 SphereCenter{0.0f}, BoxMin{0.0f}, BoxMax{0.0f};
    std::array<glm::vec3, 4> WorldCorners{}, ProjWorldCorners{}, WorldEdgeMidpoints{}, ProjWorldEdgeMidpoints{};
    std::array<glm::vec3, 4> WorldCornersOff{}, ProjWorldCornersOff{}, WorldEdgeMidpointsOff{},
        ProjWorldEdgeMidpointsOff{};
    glm::vec3 WorldCenter{0.0f}, WorldCenterOff{0.0f};
    std::atomic<uint8_t> LoadStatus{0}; // 0 no mesh, 1 being built, 2 ready
    uint8_t MaxCornerIdx = 3, MaxEdgeMidpointIdx = 3;
    uint32_t LastInViewComp = 0, LastWorldCornerProj = 0, LastEdgeMidpointProj = 0, LastQuadVisible = 0,
             TextureLoadTime = 0;
    float Width = 0, HalfW = 0, MaxWVisible = 0, MinCreateW = 0, MinDynamicW = 0, SphereRadius = 0, LastPxDiff = 0,
          PixelResolution = 0;
    std::array<TZRK4QuadTile *, 4> T{};
    TDirect3DManagedVertexBuffer VB;
    bool LastInView = false, HasChildQuads = false, InCONUS = false;
    int32_t TexC = 0, YM = -1, VBDataSize = 0;
    std::string HashStr, LSOut;

private:
    void CreateChildren();
    void FreeChildren();
    bool InView();
    void ProjectCorners();
    void ProjectEdgeMidpoints();
    void StartMesh();

    float X_, Y_;
    int32_t TexCount_;
    std::vector<uint8_t> meshVertices_; // built on the pool, taken by the rendering thread
    uint32_t meshSize_ = 0;
    std::shared_ptr<platform::os::TTask> meshTask_;
};

struct TZRK4QuadTileResources {
    explicit TZRK4QuadTileResources(TZRK4QuadTile *lTile);
    ~TZRK4QuadTileResources();
    // Reads the tile's files (pool thread); the textures are made from them by TakeFiles.
    void Load();
    // Creates the textures from what Load read (rendering thread); Ready afterwards.
    void TakeFiles();

    std::atomic<bool> Ready{false};
    std::atomic<bool> FilesRead{false};
    std::array<TDirect3DManagedTexture, 4> Textures;
    uint32_t NewTime = 0, LoadTime = 0, LastUseTime = 0;
    TFloatRect Rect;
    float Width = 0;
    bool InCONUS = false;
    std::shared_ptr<platform::os::TTask> Task;

private:
    struct TFileData {
        std::vector<uint8_t> bytes;
        int32_t size = 0; // texels a side
    };
    std::array<TFileData, 4> files_;
};

struct TZRK4QuadTileLoadRecord {
    explicit TZRK4QuadTileLoadRecord(TZRK4QuadTile *lTile);
    TZRK4QuadTile *Tile;
    uint8_t Status = 0;
    uint32_t NewTime = 0;
};

struct TZRK4QuadTileResourceReference {
    TZRK4QuadTile *Tile = nullptr;
    TZRK4QuadTileResources *Resource = nullptr;
};

class TZRK4QuadTree {
public:
    TZRK4QuadTree(float X, float Y, float W, float MaxWidthVisible, float MinCreateWidth, float MinDynamicWidth,
                  int32_t YDir, int32_t TexCount, float PixelRes);
    ~TZRK4QuadTree();
    void Render();
    void ForceRecompute();

    std::vector<TZRK4QuadTile *> VisibleQuads;
    std::vector<TZRK4QuadTileResourceReference> VisibleQuadRefs, RenderQuadRefs;
    std::vector<std::unique_ptr<TZRK4QuadTileLoadRecord>> LoadList;
    std::vector<std::unique_ptr<TZRK4QuadTileResources>> LoadedResources;
    std::unique_ptr<TZRK4QuadTile> Tree;
    float MinVisibleWidth = 0, MaxVisibleWidth = 0;
    uint32_t LastVisibilityCompute = 0, LastUnloadCompute = 0;
    glm::mat4 LastRenderWWP{0.0f};
    gpu::Texture2DDesc ImageryDesc, SmallImageryDesc;

private:
    bool firstVisibility_ = true, firstRelease_ = true;
};

// The view box of the last frame and whether it lies within the CONUS box.
struct TQuadTreeView {
    bool Valid = false;
    bool InCONUS = false;
    TFloatRect Box; // Left west, Top north, Right east, Bottom south
    uint32_t DrawCount = 0;
};
extern TQuadTreeView QuadTreeView;
extern std::unique_ptr<TZRK4QuadTree> ZRK4QuadTree;

// The "BGNew" pass of every frame outside the probe pass.
void RenderQuadTrees();
// The raster shader set-up calls it first; the prototype has no shaders of its own.
void CreateQuadTreeShaders();
// The development command: replaces any tree by a new 512-degree tree from 180 W, 90 N.
void ActivateBackgroundQuadTree();
// Frees the tree (rendering thread, or after it has ended).
void FreeBackgroundQuadTree();
// Fills the frame's pass; the shell fills the raster engine's shader hook with CreateQuadTreeShaders.
void InstallBackgroundQuadTreeHooks();

// The width text of a folder name: Round(W) for W >= 1, else "0" and Round(W * 100) (050, 025).
std::string QuadTileWidthText(float W);
// The three file names (imagery ".dxt1", elevation and coarse ".raw") of a tile below Folder;
// an empty name where the tile has no such file.
struct TQuadTileFiles {
    std::string Imagery, Elevation, Coarse;
};
TQuadTileFiles QuadTileFileNames(const std::string &Folder, const TFloatRect &Rect, float W, bool InCONUS);
// Whether a tile rectangle lies wholly within longitude -132..-52 and latitude 10..58.
bool QuadRectInCONUS(const TFloatRect &Rect);
// The box of the longitudes and latitudes under four points around the draw target; False when a
// point misses the globe.
bool ComputeQuadTreeViewBox(float Width, float Height, TFloatRect &Box);
