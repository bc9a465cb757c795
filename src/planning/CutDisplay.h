// Where the result display puts the markers, cut fields and part labels on the film strip,
// and how much of the CD picture it shows.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace splicor {

// The film strip: pixels kBarLeft … kBarLeft + kBarWidth − 1 of the results group.
inline constexpr int kBarLeft = 15;
inline constexpr int kBarWidth = 323;
// Gap kept between the third cut field and the end label.
inline constexpr int kEndLabelGap = 3;

// The part times on the bar: parts 1 to 4 as time texts of their unsigned frame counts.
// frameRate must not be 0.
std::array<std::string, 4> partTimeTexts(uint32_t frameCount, const std::array<uint32_t, 3>& cuts,
                                         double frameRate);

// The widths the window's controls have after their new texts were set.
struct CutDisplayWidths {
    std::array<int, 3> fields{};      // EditSchnitt1 … EditSchnitt3
    std::array<int, 4> partLabels{};  // LabelTeil1 … LabelTeil4
    int endLabelLeft = 0;             // LabelEnde, right-aligned at the bar's end
};

struct CutDisplayGeometry {
    std::array<int, 3> markerLefts{};  // ImageLinie1 … ImageLinie3
    std::array<int, 3> fieldLefts{};
    std::array<int, 4> partLabelLefts{};
};

// Marker k at Round(Ek ÷ frameCount × 323) + 14, where Ek is cut k or frameCount for no cut;
// fields centred under their markers, the third one kept 3 pixels left of the end label;
// part labels centred between the marks that bound them. frameCount must not be 0.
CutDisplayGeometry cutDisplayGeometry(uint32_t frameCount, const std::array<uint32_t, 3>& cuts,
                                      const CutDisplayWidths& widths);

// (b − a − width) div 2 + a + 1: the left of a label centred in the stretch a … b.
int centredLeft(int a, int b, int width);

// The width of the CD picture for 0.5 … 4 CDs: ImageCDs2 in the half-first layout, else
// ImageCDs1.
int cdPictureWidth(bool halfFirstLayout, double cdCount);

}  // namespace splicor
