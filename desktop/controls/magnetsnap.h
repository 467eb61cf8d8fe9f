#pragma once

#include <vector>

// A window rectangle as the snapping counts it: right and bottom are one past the last pixel.
struct TSnapRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool operator==(const TSnapRect&) const = default;
};

// The edge being dragged while a window is sized (the platform's numbers).
enum class TSizingEdge : int {
    None = 0,
    Left = 1,
    Right = 2,
    Top = 3,
    TopLeft = 4,
    TopRight = 5,
    Bottom = 6,
    BottomLeft = 7,
    BottomRight = 8
};

// Two windows touch when they overlap vertically and one's left edge is the other's right edge, or
// overlap horizontally and one's top edge is the other's bottom edge.
bool WindowsTouch(const TSnapRect& a, const TSnapRect& b);

// The snapping of one window while it is moved or sized: to the edges of its area (the monitor)
// and to the other windows, within MagRange pixels. Keeps the offset the last snap added, so that
// the next step starts again from where the mouse alone would have put the window.
class TMagnetSnap {
  public:
    struct TOther {
        TSnapRect Rect;
        bool Glued = false; // moved along with this window; no snapping to it while moving
    };

    int MagRange = 10;
    int SnapDX = 0;
    int SnapDY = 0;
    bool Moving = false;
    TSizingEdge Edge = TSizingEdge::None;
    int Width = 0;
    int Height = 0;

    // A new move or size begins.
    void Begin() { SnapDX = SnapDY = 0; }

    // The rectangle the window takes instead of proposed.
    TSnapRect Snap(const TSnapRect& proposed, bool moving, TSizingEdge edge, const TSnapRect& area,
                   const std::vector<TOther>& others);
};
