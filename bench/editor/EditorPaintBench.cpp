// Message-thread cost of painting the plug-in window, at 100 % and 150 %, compact and extended: a full
// paint of the window (the background image, the knob shadows and the dial faces already cached, as after
// the first paint), a repaint of the whole meter, and a repaint of the areas of the moving needles, as the
// 33 ms tick asks for when only the levels move. All paint into an image the size of the window with JUCE's
// software renderer, as the window does.

#include <benchmark/benchmark.h>

#include "editor/AmalgoraEditor.h"
#include "processor/AmalgoraProcessor.h"

namespace
{
enum Area
{
    fullWindow = 0,
    meterOnly,
    movingNeedles
};

// range (0): scale in percent; range (1): 1 for the extended layout; range (2): the painted area.
void editorPaint (benchmark::State& state)
{
    const auto percent = (int) state.range (0);
    const auto extended = state.range (1) != 0;
    const auto area = (int) state.range (2);

    AmalgoraProcessor processor;
    processor.editorScale.store (percent);
    processor.row2Expanded.store (extended);
    std::unique_ptr<AmalgoraEditor> editor (dynamic_cast<AmalgoraEditor*> (processor.createEditor()));

    juce::Image canvas (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType());
    auto& meter = editor->getRmsMeter();
    juce::RectangleList<int> clip (area == fullWindow ? editor->getLocalBounds() : meter.getBounds());
    float level = 0.1f;
    double pixels = 0.0;

    auto paint = [&]
    {
        juce::Graphics g (canvas);
        g.reduceClipRegion (clip);
        editor->paintEntireComponent (g, false);

        for (const auto& r : clip)
            pixels += (double) r.getWidth() * r.getHeight();
    };

    paint(); // fills the caches
    pixels = 0.0;

    for (auto _ : state)
    {
        // Moving needles, as with audio playing.
        level = level > 0.9f ? 0.1f : level * 1.1f;
        meter.inLeft.setTargetValue (level);
        meter.inRight.setTargetValue (level * 0.8f);
        meter.outLeft.setTargetValue (level * 0.9f);
        meter.outRight.setTargetValue (level * 0.7f);

        if (area == movingNeedles)
        {
            clip = meter.repaintMovingNeedles();
            clip.offsetAll (meter.getPosition());
        }

        paint();
        benchmark::ClobberMemory();
    }

    const char* areaNames[] { "full paint", "meter only", "moving needles" };
    state.counters["kpixels"] = pixels / 1000.0 / (double) juce::jmax ((benchmark::IterationCount) 1, state.iterations());
    state.SetLabel ((juce::String (percent) + " % " + (extended ? "extended" : "compact") + ", " + areaNames[area])
                        .toStdString());
}
} // namespace

BENCHMARK (editorPaint)
    ->ArgNames ({ "scale", "extended", "area" })
    ->ArgsProduct ({ { 100, 150 }, { 0, 1 }, { fullWindow, meterOnly, movingNeedles } })
    ->Unit (benchmark::kMicrosecond);
