#pragma once

// Where two frames' draw lists may put different pixels: step by step, only what changed (the
// segments of a track that moved from one mask to the other, the end of a bar that grew, the
// rows of a text whose coverage differs), else the boxes of both steps; then as few rectangles
// as are worth drawing again.

#include <vector>

#include "render/steps/draw_list.h"

namespace vtc::internal {

// Adds to `damage` rectangles inside `window` that hold every pixel whose drawing differs
// between the two lists.
void add_frame_damage(const DrawList& before, const DrawList& after, const RenderRect& window,
                      std::vector<RenderRect>& damage);

// Joins overlapping and nearby rectangles so that few are left to redraw.
void merge_rects(std::vector<RenderRect>& rects);

} // namespace vtc::internal
