#pragma once
// A check box that keeps its label whole in a box narrower than the label needs.
class QCheckBox;

namespace daxren {

// Where the box's designed width leaves too little room for the style's indicator, the gap and
// the label, the indicator shrinks (down to 7 pixels) and the gap narrows to 2 pixels, so the
// label is drawn whole; a box wide enough is drawn exactly as the style draws it.
void keepLabelWhole(QCheckBox* box);

}  // namespace daxren
