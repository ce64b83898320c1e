#pragma once
// What assistive technology reads of the controls that carry no text of their own.
namespace daxren {
// Installs the accessible interfaces of the thumbnail slots and the viewer's picture box, which
// take their names from the path they show at the moment they are asked.
void installAccessibility();
}  // namespace daxren
