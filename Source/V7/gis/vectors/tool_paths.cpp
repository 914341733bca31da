#include "gis/vectors/tool_paths.h"

#include "gis/vectors/vector_engine.h"

namespace gis {

namespace {

TVectorObject ToolPath, ZoomBoxPath;
TVectorLineStyle ToolPathStyle;
TVectorObjectSettings ZoomBoxSettings;

void SetPass(TVectorLineStylePass &pass, const std::array<float, 4> &color, float width,
             const render::TToolLineStyle &style) {
    pass.Color = {color[0], color[1], color[2], color[3]};
    pass.Color2 = pass.Color;
    pass.Width = width;
    pass.Width2 = width;
    pass.LineMode = style.effect == 3 ? 3 : 0;
    pass.DashSize = style.dashSize;
}

} // namespace

TVectorLineStyle ToolPathLineStyle(const render::TToolLineStyle &style) {
    TVectorLineStyle s;
    s.Name = "Tool";
    TVectorLineStyleLevel &level = s.Levels.emplace_back();
    InitDefaultLineStyleLevel(level);
    level.InteriorLine = true;
    level.LineBorder1 = true;
    level.LineBorder2 = level.LineBevel = level.Glow1 = level.Glow2 = false;
    SetPass(level.InteriorLineEffect, style.color, style.width, style);
    SetPass(level.LineBorder1Effect, style.borderColor, style.borderWidth, style);
    return s;
}

void DrawToolPath(const std::vector<glm::vec2> &points, const render::TToolLineStyle &style) {
    if (points.size() < 2)
        return;
    ToolPathStyle = ToolPathLineStyle(style);
    ToolPath.Free();
    ToolPath.CreateVectorObject(points.data(), static_cast<int32_t>(points.size()), VectorShapeLines, false, true);
    ToolPath.Line.PCustomStyle = &ToolPathStyle;
    ToolPath.Draw(1, 1);
}

void DrawZoomBoxPath(const std::vector<glm::vec2> &points) {
    ZoomBoxPath.Free();
    ZoomBoxPath.CreateVectorObject(points.data(), static_cast<int32_t>(points.size()), VectorShapeLines, false, true);
    ZoomBoxPath.ConnectSettings(&ZoomBoxSettings, "ZoomBoxSettings", VectorShapeLines, "ZoomBox", "ZoomBox");
    ZoomBoxPath.Draw(1, 1);
}

void FreeToolPaths() {
    ToolPath.Free();
    ZoomBoxPath.Free();
}

bool ToolPathsHoldBuffers() {
    for (const TVectorObject *o : {&ToolPath, &ZoomBoxPath})
        if (o->Line.VB.Ready() || o->Line.IB || o->Polygon.Buffers.vb.Ready())
            return true;
    return false;
}

void InstallToolPathHooks() {
    render::ToolHooks.DrawToolPath = DrawToolPath;
    render::ToolHooks.DrawZoomBoxPath = DrawZoomBoxPath;
    render::ToolHooks.FreeToolPaths = FreeToolPaths;
}

} // namespace gis
