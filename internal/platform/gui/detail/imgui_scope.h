// Makes an ImGui context current for a scope and restores the previous one.
#pragma once

#include "imgui.h"

namespace quorlex::platform::gui::detail {

class ContextScope {
 public:
  explicit ContextScope(ImGuiContext* ctx) : prev_(ImGui::GetCurrentContext()) { ImGui::SetCurrentContext(ctx); }
  ~ContextScope() { ImGui::SetCurrentContext(prev_); }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  ImGuiContext* prev_;
};

}  // namespace quorlex::platform::gui::detail
