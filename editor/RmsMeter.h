#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

// The input and output level meter: two needle dials (IN left, OUT right) spanning -36 ... 0 dB, each with a
// needle per channel. The dial faces are drawn once per size and display scale into a cached image; a
// repaint blits it and strokes the four needles. The editor's timer sets the four targets each tick; every
// paint moves each needle one of two steps towards its target.
class RmsMeter : public juce::Component
{
public:
    RmsMeter();
    ~RmsMeter() override = default;

    // Geometry shared by the face, the needles and the tests. Angles are radians clockwise from straight up.
    struct Dial
    {
        float centreX = 0.0f, centreY = 0.0f, radius = 0.0f;

        juce::Point<float> pointAt (float r, float angle) const noexcept;
    };

    Dial getDial (bool outputPanel) const noexcept;
    // Where the scale label of a level (-36, -30, ... 0) is drawn, in the meter's coordinates.
    juce::Rectangle<int> getScaleLabelArea (const Dial& dial, int dB) const noexcept;
    static float angleForLevel (float dB) noexcept;
    // The level a needle shows for a linear amplitude: 20 log10 v, at least -60 dB (silence gives -60).
    static float needleLevel (float amplitude) noexcept;

    // The face of the scale labels; null draws them in the default font. The editor gives its Latin face,
    // since the default font is whatever the system offers and may lack glyphs or differ between machines.
    void setLabelTypeface (juce::Typeface::Ptr face);

    // The width of the window's columns: each dial centres on the column boundary one column in from its
    // edge, under the value labels and the caption the layout places there. Without it (or with a panel gap
    // of its own) the two dials split the width with a gap of 16 units.
    void setColumnWidth (float width);

    // What lies under the meter, painted in the meter's coordinates. With it the cached face is opaque
    // (backdrop, then the dials) and the meter is an opaque component: a repaint of the meter alone paints
    // neither the window behind it nor blends the face. Call backdropChanged() when it looks different.
    void setBackdrop (std::function<void (juce::Graphics&)> paintBackdrop);
    void backdropChanged();

    // The window's tick calls this instead of repainting the whole meter. It repaints, for each needle whose
    // next paint moves it visibly, the area of its current and next positions; and for a needle that was
    // drawn elsewhere since the last call (a paint of some other area moved it), the areas it was drawn in.
    // Returns what it repainted.
    juce::RectangleList<int> repaintMovingNeedles();

    // The area a needle for this amplitude covers, its round ends and anti-aliased edge included.
    juce::Rectangle<int> getNeedleArea (const Dial& dial, float amplitude) const noexcept;

    void setDisplayScaleForTesting (float scale);
    float getDisplayScale() const noexcept { return displayScale; }
    const juce::Image& getCachedFace() const noexcept { return background; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void moved() override;
    void parentHierarchyChanged() override;

    juce::LinearSmoothedValue<float> inLeft, inRight, outLeft, outRight;
    float panelGap = -1.0f;

private:
    void updateDisplayScale();
    void drawFace (juce::Graphics& g, const Dial& dial) const;
    void drawNeedle (juce::Graphics& g, const Dial& dial, float amplitude) const;
    std::array<juce::LinearSmoothedValue<float>*, 4> needleValues() noexcept;
    bool wouldMoveVisibly (const juce::LinearSmoothedValue<float>& value, float radius) const noexcept;

    juce::Typeface::Ptr labelTypeface;
    std::function<void (juce::Graphics&)> backdrop;
    juce::Image background;
    bool backgroundDirty = true;
    float displayScale = 1.0f;
    float columnWidth = -1.0f;
    // Per needle, everything it was drawn over since the last repaintMovingNeedles().
    std::array<juce::Rectangle<int>, 4> drawnNeedleAreas;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RmsMeter)
};
