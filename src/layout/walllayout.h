#pragma once
// The wall's layout arithmetic, free of windows: the toolbar, the font tiers, the cells,
// the page slider's set-up and the sizing of one thumbnail. All values are twips.
#include <QString>

#include <cstdint>
#include <optional>
#include "desktop/twips.h"

namespace daxren::wall {

using Quantize = twips::Quantize;

struct Box {
  float left = 0, top = 0, width = 0, height = 0;
};

struct Toolbar {
  Box cmdLoad, chkAR, chkTN, cmdPrev, slidePage, cmdNext, cmdLR, Label1;
  std::int16_t label1Width = 0;  // the width written to Label1 (at least 1 twip)
  float H = 0, W = 0;            // cmdLoad's height and width as read back
};
Toolbar layoutToolbar(float innerWidth, float innerHeight, const Quantize& q);

struct FontTier {
  double window, cmdLoad, prevNext, checks, cmdLR;
  std::optional<double> label1;  // unchanged in the smallest tier
};
FontTier fontTier(double sizeSum);

struct Cells {
  float cellWidth = 0, cellHeight = 0;
  std::int32_t cellRatio = 0;
};
Cells layoutCells(float innerWidth, float innerHeight, float H);

// The minimum outer size of the main window, in twips.
constexpr float kMinOuter = 2000;

struct SliderSetup {
  int maximum = 2;
  double pageCount = 0;
  std::int16_t pageNumber = 1;
};
// Range and position of the page slider from the list's state; pageCount keeps its value
// while the list is empty.
SliderSetup slidePageSetup(double picCount, std::int16_t listPos, double pageCount);
QString slideToolTip(int value, int maximum);

struct SlotSize {
  float width = 0, height = 0;
  bool enableAndShow = false;  // false: the slot keeps its enabled and visible state
};
struct SlotInput {
  double picCount = 0;
  bool aspect = true;  // chkAR ticked
  double picWidth = 0, picHeight = 0, picRatio = 0;
  float cellWidth = 0, cellHeight = 0;
  std::int32_t cellRatio = 0;
  bool tagEmpty = true;
};
SlotSize imgResize(const SlotInput& in);

}  // namespace daxren::wall
