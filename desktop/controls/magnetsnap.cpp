/*
 * Computes where a moved or sized window lands so that its edges line up with its area or with
 * other windows. Snap tries the area first and then the others in list order, and each hit changes
 * the working rectangle that later tests see. During a move, SnapDX and SnapDY carry the offset
 * from one call to the next, so Begin must run before a new move. WindowsTouch is a separate,
 * exact test without a range.
 */
#include "desktop/controls/magnetsnap.h"

#include <cstdlib>

bool WindowsTouch(const TSnapRect& a, const TSnapRect& b) {
    // The comparisons include equality, so windows meeting only at a corner touch: {0, 0, 100,
    // 100} and {100, 100, 200, 200} do.
    const bool overlapV = a.Bottom >= b.Top && b.Bottom >= a.Top;
    const bool overlapH = a.Right >= b.Left && b.Right >= a.Left;
    return (overlapV && (a.Left == b.Right || b.Left == a.Right)) ||
           (overlapH && (a.Top == b.Bottom || b.Top == a.Bottom));
}

namespace {

// The values index dragged and may in Snap, so their order must match the initialisers there.
enum class TSide { Left, Right, Top, Bottom };

bool In(TSizingEdge edge, TSizingEdge a, TSizingEdge b, TSizingEdge c) {
    return edge == a || edge == b || edge == c;
}

} // namespace

TSnapRect TMagnetSnap::Snap(const TSnapRect& proposed, bool moving, TSizingEdge edge, const TSnapRect& area,
                            const std::vector<TOther>& others) {
    Moving = moving;
    int x = proposed.Left;
    int y = proposed.Top;
    // While moving, proposed still contains the last offset. With the area's left at 0 and the
    // mouse position at 6, the window sits at 0 and SnapDX is -6. Three pixels on, proposed is 3
    // and x is 9, which snaps again; after three more, x is 12 and the window comes free. Without
    // the subtraction, slow moves could never leave an edge.
    if (moving) {
        // Where the mouse alone would put the window.
        x -= SnapDX;
        y -= SnapDY;
    } else {
        Edge = edge;
    }
    Width = proposed.Width();
    Height = proposed.Height();
    TSnapRect r = moving ? TSnapRect{x, y, x + Width, y + Height} : proposed;

    using E = TSizingEdge;
    const bool dragged[4] = {
        moving || In(edge, E::Left, E::TopLeft, E::BottomLeft),
        moving || In(edge, E::Right, E::TopRight, E::BottomRight),
        moving || In(edge, E::Top, E::TopLeft, E::TopRight),
        moving || In(edge, E::Bottom, E::BottomLeft, E::BottomRight),
    };
    bool may[4] = {dragged[0], dragged[1], dragged[2], dragged[3]};
    int hSnaps = 0;
    int vSnaps = 0;

    auto edgeOf = [&r](TSide side) {
        switch (side) {
        case TSide::Left:
            return r.Left;
        case TSide::Right:
            return r.Right;
        case TSide::Top:
            return r.Top;
        case TSide::Bottom:
            return r.Bottom;
        }
        return 0;
    };

    // Tries to put one side of r on target and tells whether it lies there. The two rectangles
    // must overlap along the other axis, or a distant window would attract this one.
    auto test = [&](TSide side, int target, const TSnapRect& other) {
        const bool vertical = side == TSide::Left || side == TSide::Right;
        const bool overlap = vertical ? (r.Bottom >= other.Top && other.Bottom >= r.Top)
                                      : (r.Right >= other.Left && other.Right >= r.Left);
        if (!overlap)
            return false;
        const int index = static_cast<int>(side);
        const int current = edgeOf(side);
        // A side already on target counts as a hit even if it may not move. Otherwise it must be
        // open and nearer than MagRange: at 10, a gap of 9 snaps and a gap of 10 does not.
        if (current != target && !(may[index] && std::abs(current - target) < MagRange))
            return false;
        if (vertical) {
            ++hSnaps;
            may[index] = false;
        } else {
            ++vSnaps;
        }
        // The opposite side moves along, which keeps Width and Height unchanged.
        if (moving) {
            switch (side) {
            case TSide::Left:
                r.Left = target;
                r.Right = target + Width;
                break;
            case TSide::Right:
                r.Right = target;
                r.Left = target - Width;
                break;
            case TSide::Top:
                r.Top = target;
                r.Bottom = target + Height;
                break;
            case TSide::Bottom:
                r.Bottom = target;
                r.Top = target - Height;
                break;
            }
            if (vertical)
                SnapDX = r.Left - x;
            else
                SnapDY = r.Top - y;
        } else if (dragged[index]) {
            // Sizing moves only the edge being dragged.
            switch (side) {
            case TSide::Left:
                r.Left = target;
                break;
            case TSide::Right:
                r.Right = target;
                break;
            case TSide::Top:
                r.Top = target;
                break;
            case TSide::Bottom:
                r.Bottom = target;
                break;
            }
        }
        return true;
    };

    // The edges of the area. A moving window keeps its size, so its left edge on the area's left
    // settles its right edge too, and its top settles its bottom.
    if (test(TSide::Left, area.Left, area) && moving) {
        // The test counted one hit already; this second one makes hSnaps 2, so the loop below
        // skips its left and right neighbour tests.
        ++hSnaps;
        may[static_cast<int>(TSide::Right)] = false;
    } else {
        test(TSide::Right, area.Right, area);
    }
    if (test(TSide::Top, area.Top, area) && moving) {
        ++vSnaps;
        may[static_cast<int>(TSide::Bottom)] = false;
    } else {
        test(TSide::Bottom, area.Bottom, area);
    }

    // The other windows, in order, while any side may still snap.
    for (const TOther& other : others) {
        if (!(may[0] || may[1] || may[2] || may[3]))
            break;
        if (moving && other.Glued)
            continue;
        const TSnapRect& o = other.Rect;
        if (hSnaps < 2) {
            // Remembering the count shows whether this very window gave a hit; an earlier snap
            // must not line the tops up with an unrelated window.
            const int before = hSnaps;
            test(TSide::Left, o.Right, o);
            test(TSide::Right, o.Left, o);
            if (hSnaps > before) {
                // Side by side: line the tops or bottoms up as well.
                test(TSide::Top, o.Top, o);
                test(TSide::Bottom, o.Bottom, o);
            }
        }
        if (vSnaps < 2) {
            const int before = vSnaps;
            test(TSide::Top, o.Bottom, o);
            test(TSide::Bottom, o.Top, o);
            if (vSnaps > before) {
                test(TSide::Left, o.Left, o);
                test(TSide::Right, o.Right, o);
            }
        }
    }

    // An axis without a hit follows the mouse and must drop its old offset, or the next step would
    // subtract it again.
    if (moving) {
        if (hSnaps == 0) {
            r.Left = x;
            r.Right = x + Width;
            SnapDX = 0;
        }
        if (vSnaps == 0) {
            r.Top = y;
            r.Bottom = y + Height;
            SnapDY = 0;
        }
    }
    return r;
}
