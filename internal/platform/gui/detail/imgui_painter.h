// The shipped Painter: draws into an ImGui draw list.
#pragma once

#include "internal/platform/gui/painter.h"

// Draws shapes into a borrowed ImGui draw list, with one opacity laid over the colour of each
// call.
struct ImDrawList;

namespace quorlex::platform::gui::detail {

// Rounds alpha times opacity and clamps it to 0..255: alpha 255 at opacity 0.5 gives 128.
unsigned int PackColor(Color c, float opacity = 1);

class ImGuiPainter final : public Painter {
 public:
  ImGuiPainter(ImDrawList* list, Color text, float opacity) : list_(list), text_(text), opacity_(opacity) {}

  Color TextColor() const override { return text_; }
  void FillRect(const Rect& r, Color c, const Radii& radii = {}) override;
  void FillGradient(const Rect& r, float angle_degrees, Color from, Color to, const Radii& radii) override;
  void StrokeRect(const Rect& r, Color c, float width, const Radii& radii = {}) override;
  void Polyline(std::span<const Point> points, Color c, const StrokeStyle& style) override;
  void FillConvex(std::span<const Point> points, Color c) override;
  void FillCircle(Point center, float radius, Color c) override;

 private:
  void RoundedPath(const Rect& r, const Radii& radii);

  // Not owned: the class has no destructor that frees it, so the list must outlive the painter.
  ImDrawList* list_;
  Color text_;
  float opacity_;
};

}  // namespace quorlex::platform::gui::detail
