#include "EditorTestSupport.h"

// A window that has painted everything asked of it lets its frame timer stop (our patch of JUCE's Linux
// window); every repaint asked for afterwards must still be painted, with nobody calling
// performAnyPendingRepaintsNow() for it.
namespace
{
struct CountedPaints : juce::Component
{
    void paint (juce::Graphics& g) override
    {
        g.fillAll (paints % 2 == 0 ? juce::Colours::darkslategrey : juce::Colours::darkolivegreen);
        ++paints;

        if (repaintsFromPaint > 0)
        {
            --repaintsFromPaint;
            repaint (0, 0, 8, 8);
        }
    }

    int paints = 0;
    int repaintsFromPaint = 0;
};

struct IdleRequest
{
    const char* name;
    std::function<void (CountedPaints&)> ask;
    int paintsExpected;
};

TEST (IdleWindow, EveryRepaintAskedForAfterTheWindowWentQuietIsPainted)
{
    const IdleRequest requests[] = {
        { "part of the window", [] (CountedPaints& c) { c.repaint (10, 10, 20, 20); }, 1 },
        { "the whole window", [] (CountedPaints& c) { c.repaint(); }, 1 },
        { "a new size", [] (CountedPaints& c) { c.setSize (c.getWidth() + 40, c.getHeight() + 30); }, 1 },
        { "repaints asked for from inside paint", [] (CountedPaints& c) { c.repaintsFromPaint = 3; c.repaint(); }, 4 },
    };

    CountedPaints window;
    window.setSize (240, 160);
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);
    ASSERT_TRUE (EditorTest::pumpUntil ([&] { return window.paints > 0; }, 30000)) << "never painted";

    for (const auto& request : requests)
    {
        SCOPED_TRACE (request.name);

        // Frame timers (display rate, or 100 Hz when unknown) have fired several times since: a window with
        // nothing left to paint has stopped its own.
        ASSERT_TRUE (MessageLoopWaits::waitForTimerTicks (20, 4));

        const auto before = window.paints;
        request.ask (window);

        EXPECT_TRUE (EditorTest::pumpUntil ([&] { return window.paints >= before + request.paintsExpected; }, 30000))
            << "painted " << window.paints - before << " times";
    }
}
} // namespace
