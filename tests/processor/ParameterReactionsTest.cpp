/*
 * Exercises how a change of one parameter moves others: the master switch and the link switches
 * drive the stage bypasses, refusals put a bypass back, and engine settings trigger a rebuild.
 * Changes are made through setSwitch and setPlain, either on the test's own thread, which is the
 * message thread, or on a short-lived second thread. Two kinds of listener observe the result:
 * HostRecorder hears what is reported during a change, while AnnouncementRecorder is attached
 * afterwards and hears the repeats made later by the announcer's timer. Those repeats arrive only
 * while the message loop is pumped, so the tests wait for ticks explicitly.
 */
#include "ProcessorTestSupport.h"

#include "MessageLoopWaits.h"

#include <map>
#include <thread>

using namespace ProcessorTest;

namespace
{
// One step of a sequence played on a single processor. The expected bypass depends on all steps
// before it, so steps cannot be reordered or removed on their own.
struct LinkStep
{
    const char* what;
    const char* id;
    bool on;
    bool tubeBypassAfter;
};

// Joins before returning, so the work is complete and its writes are visible to the caller's next
// check. The message loop does not run meanwhile, which means a repeat queued by the work is still
// pending afterwards.
void runOnOtherThread (std::function<void()> work)
{
    std::thread thread (std::move (work));
    thread.join();
}

// Two calls of the announcer's timer from now, and what they posted: a refusal is answered only after a
// whole tick without changes, so what the announcer will ever say about the changes so far has been said.
void letTheAnnouncerTick()
{
    // The first argument is the timer's period in whole milliseconds, derived from its rate; at 20
    // ticks per second, for example, it would be 50.
    EXPECT_TRUE (MessageLoopWaits::waitForTimerTicks (1000 / AmalgoraProcessor::LinkedBypassAnnouncer::ticksPerSecond, 2));
}

// What the host hears after a change has returned: the repeats of coupled bypasses, with their gestures
// and the thread they were made on.
class AnnouncementRecorder : public juce::AudioProcessorListener
{
public:
    // Registers at once, so anything reported before construction is not recorded. It holds a
    // reference and unregisters in its destructor, so it has to be destroyed before the processor.
    explicit AnnouncementRecorder (AmalgoraProcessor& p) : processor (p) { processor.addListener (this); }
    ~AnnouncementRecorder() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue) override
    {
        const auto id = idOf (index);
        // Only the latest value per id is kept; the separate counter is what reveals a value sent
        // twice.
        values[id] = newValue;
        ++changes[id];
        // Both flags are sticky: one wrong notification sets them for the rest of the recorder's
        // life, whatever follows. A value counts as without gesture when its id has no begin that
        // is still open.
        offMessageThread |= ! juce::MessageManager::existsAndIsCurrentThread();
        withoutGesture |= ! openGestures.contains (id);
    }

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        openGestures.addIfNotAlreadyThere (idOf (index));
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        openGestures.removeString (idOf (index));
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    // The total over all ids, used as the condition to stop pumping the message loop.
    int numChanges() const
    {
        int total = 0;

        for (const auto& change : changes)
            total += change.second;

        return total;
    }

    std::map<juce::String, float> values;
    std::map<juce::String, int> changes;
    juce::StringArray openGestures;
    bool offMessageThread = false, withoutGesture = false;

private:
    // The callbacks deliver a position in the processor's list; the tests compare by id, which
    // stays readable when positions move.
    juce::String idOf (int index) const
    {
        return dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index])->getParameterID();
    }

    AmalgoraProcessor& processor;
};
} // namespace

TEST (ParameterReactions, MasterLinkCouplesALinkedStageAndTheHostHearsEveryCoupledChange)
{
    AmalgoraProcessor processor;
    HostRecorder host (processor);

    // The bypass runs through on, off, on, off while the master is off, then on with the master.
    // The attempt to switch it off is refused and leaves it on, and switching the master off
    // finally releases it.
    const LinkStep steps[] = {
        { "link the tube with the master off", "tubeLink", true, true },
        { "master off: the bypass moves freely", "tubeBypass", false, false },
        { "master off: and back", "tubeBypass", true, true },
        { "master off: and free again", "tubeBypass", false, false },
        { "master on bypasses the linked stage", "bypassLinked", true, true },
        { "the user cannot bring the stage back", "tubeBypass", false, true },
        { "master off brings the linked stage back", "bypassLinked", false, false },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        // Cleared before each step, so that the check at the end sees only what this step reported
        // and not a value left from an earlier one.
        host.clear();
        setSwitch (processor, step.id, step.on);
        // A refusal does not happen inside setSwitch: the new value is accepted first and
        // corrected by this call. In the step "the user cannot bring the stage back" the bypass is
        // therefore off until here and on again afterwards.
        processor.linkedBypassAnnouncer.answerRefusals();

        EXPECT_EQ (isOn (processor, "tubeBypass"), step.tubeBypassAfter);
        EXPECT_FALSE (processor.loadingState.load());

        // The host must end up holding the value that is really in force.
        if (host.heard ("tubeBypass"))
        {
            EXPECT_EQ (host.lastValueHeard ("tubeBypass") > 0.5f, step.tubeBypassAfter);
        }
    }
}

TEST (ParameterReactions, CoupledChangesReachTheHost)
{
    AmalgoraProcessor processor;
    setSwitch (processor, "tubeLink", true);
    setSwitch (processor, "tubeBypass", false);

    HostRecorder host (processor);
    setSwitch (processor, "bypassLinked", true);
    EXPECT_EQ (host.lastValueHeard ("tubeBypass"), 1.0f);

    host.clear();
    // The host hears 0.0 from its own change first, then 1.0 from the refusal. Checking the last
    // value is what proves that the correction was reported too.
    setSwitch (processor, "tubeBypass", false);
    processor.linkedBypassAnnouncer.answerRefusals();
    ASSERT_TRUE (host.heard ("tubeBypass"));
    EXPECT_EQ (host.lastValueHeard ("tubeBypass"), 1.0f) << "the host was left with the refused value";

    host.clear();
    setSwitch (processor, "bypassLinked", false);
    EXPECT_EQ (host.lastValueHeard ("tubeBypass"), 0.0f);
}

TEST (ParameterReactions, EveryLinkSwitchBypassesItsOwnStageOnly)
{
    // Each link switch with the one bypass it governs. The hysteresis pair is absent because the
    // master does not act on it, which the next test checks.
    const std::pair<const char*, const char*> rows[] = {
        { "tubeLink", "tubeBypass" },       { "transLink", "transBypass" }, { "expansionLink", "expansionBypass" },
        { "clipLink", "clipBypass" },       { "filterLink", "hpfBypass" },  { "lpfLink", "lpfBypass" },
        { "lowShelfLink", "lowShelfBypass" }, { "highShelfLink", "highShelfBypass" },
    };

    for (const auto& [link, bypass] : rows)
    {
        SCOPED_TRACE (link);
        AmalgoraProcessor processor;

        // All stages start running, so a bypass that is found on later can only come from the
        // coupling, and a link acting on the wrong stage would show up as an extra id.
        for (const auto& row : rows)
            setSwitch (processor, row.second, false);

        setSwitch (processor, "bypassLinked", true);
        // Attached after the master is on, so that only the reaction to the link switch is
        // recorded.
        HostRecorder host (processor);
        setSwitch (processor, link, true);

        EXPECT_TRUE (isOn (processor, bypass));
        auto heard = host.idsChanged();
        // Neither the number nor the order of notifications matters here, only the set of ids. The
        // false in these calls makes the comparison case-sensitive.
        heard.removeDuplicates (false);
        heard.sort (false);
        auto expected = juce::StringArray ({ link, bypass });
        expected.sort (false);
        EXPECT_EQ (heard, expected);

        // Unlinking leaves the stage bypassed.
        setSwitch (processor, link, false);
        EXPECT_TRUE (isOn (processor, bypass));
    }
}

TEST (ParameterReactions, MasterWithoutLinksAndTheHysteresisPairChangeNothingElse)
{
    AmalgoraProcessor processor;
    // The link is on before the master, which would be enough to bypass any of the coupled stages
    // in the table above.
    setSwitch (processor, "hysteresisLink", true);
    HostRecorder host (processor);

    setSwitch (processor, "bypassLinked", true);
    EXPECT_FALSE (isOn (processor, "hysteresisBypass"));
    setSwitch (processor, "bypassLinked", false);

    EXPECT_EQ (host.idsChanged(), juce::StringArray ({ "bypassLinked" }));
}

TEST (ParameterReactions, CouplingAlsoRunsOffTheMessageThread)
{
    AmalgoraProcessor processor;
    setSwitch (processor, "clipLink", true);
    setSwitch (processor, "clipBypass", false);

    // The coupling itself happens inside the change, on whichever thread makes it, so the result
    // can be read as soon as that thread is joined.
    runOnOtherThread ([&] { setSwitch (processor, "bypassLinked", true); });
    EXPECT_TRUE (isOn (processor, "clipBypass"));

    // Refused at the start of the audio thread's next block.
    runOnOtherThread ([&]
    {
        setSwitch (processor, "clipBypass", false);
        processor.linkedBypassAnnouncer.answerRefusals();
    });
    EXPECT_TRUE (isOn (processor, "clipBypass"));
}

// A refusal is answered only once the change that caused it is over, against the values then in force:
// a host that resets everything sets the bypasses before the links and the master.
TEST (ParameterReactions, ABatchThatUnlinksIsNotRefused)
{
    for (const bool unlinked : { false, true })
    {
        SCOPED_TRACE (unlinked ? "links and master reset in the same batch" : "only the bypass reset");
        AmalgoraProcessor processor;

        for (const auto* id : { "lpfLink", "transLink", "bypassLinked" })
            setSwitch (processor, id, true);

        ASSERT_TRUE (isOn (processor, "lpfBypass") && isOn (processor, "transBypass"));

        // Both values are accepted for the moment and would be put back by answerRefusals if the
        // links and the master still demanded it.
        setSwitch (processor, "lpfBypass", false);
        setSwitch (processor, "transBypass", false);

        // The links go off before the master, so the master has no linked stage left to release.
        // The bypasses stay off only because the batch set them so, and the later refusal check
        // finds nothing to enforce.
        if (unlinked)
            for (const auto* id : { "transLink", "lpfLink", "bypassLinked" })
                setSwitch (processor, id, false);

        processor.linkedBypassAnnouncer.answerRefusals();
        EXPECT_EQ (isOn (processor, "lpfBypass"), ! unlinked);
        EXPECT_EQ (isOn (processor, "transBypass"), ! unlinked);
    }
}

TEST (ParameterReactions, LoadsApplyTheCouplingOnceAtTheirEnd)
{
    // Stored with the master and the clipper link on but the clipper running: the load must bypass it.
    const auto stored = [] (bool master)
    {
        return blockFromXml (juce::String ("<Parameters>")
                             + "<PARAM id=\"bypassLinked\" value=\"" + (master ? "1" : "0") + "\"/>"
                             + "<PARAM id=\"clipLink\" value=\"1\"/><PARAM id=\"clipBypass\" value=\"0\"/>"
                             + "</Parameters>");
    };

    AmalgoraProcessor processor;
    loadState (processor, stored (true));
    EXPECT_TRUE (isOn (processor, "clipBypass"));

    // The same stored bypass of 0 now stays 0, because the link without the master has no effect.
    // The processor arrives here with the bypass on, so the load also has to clear it.
    loadState (processor, stored (false));
    EXPECT_FALSE (isOn (processor, "clipBypass"));
}

TEST (ParameterReactions, EngineChangesRebuildOnlyFromTheMessageThread)
{
    AmalgoraProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    // Stand-ins for what the engine's oversampling set-up would hold.
    processor.oversamplingOrder = 1;
    processor.oversamplingLatency = 97;
    processor.gpuFallbackTriggered.store (true);

    // On the message thread this change rebuilds at once and takes over the prepared latency of
    // 97. The three values checked next have to agree, and the fallback flag has to survive.
    setPlain (processor, "modelMode", 2.0f);
    EXPECT_EQ (processor.getLatencySamples(), 97);
    EXPECT_EQ (processor.totalLatency, 97);
    EXPECT_EQ (processor.lastPostedLatency, 97);
    EXPECT_TRUE (processor.gpuFallbackTriggered.load()) << "only the GPU switch lifts a fallback";

    setSwitch (processor, "gpuProcessing", true);
    EXPECT_TRUE (processor.gpuRequested);
    EXPECT_FALSE (processor.gpuFallbackTriggered.load());

    // Automation on another thread reaches only the engine's per-block reading.
    processor.oversamplingLatency = 72;
    runOnOtherThread ([&] { setPlain (processor, "modelMode", 4.0f); });
    runOnOtherThread ([&] { setSwitch (processor, "gpuProcessing", false); });
    EXPECT_EQ (processor.getLatencySamples(), 97);
    EXPECT_TRUE (processor.gpuRequested);

    // A bulk load suspends the reaction.
    processor.loadingState.store (true);
    setPlain (processor, "oversample", 2.0f);
    processor.loadingState.store (false);
    EXPECT_EQ (processor.getLatencySamples(), 97);

    // The first change on the message thread outside a load catches up with everything skipped
    // before: the latency of 72 and the GPU switch, which was already off.
    setPlain (processor, "transPattern", 1.0f);
    EXPECT_EQ (processor.getLatencySamples(), 72);
    EXPECT_FALSE (processor.gpuRequested) << "the GPU switch was turned off by automation meanwhile";
}

TEST (ParameterReactions, CoupledBypassesAreRepeatedToTheHostFromTheMessageThread)
{
    struct Change
    {
        const char* id;
        bool on;
    };

    // The listed changes are made beforehand, then the one under test, on the chosen thread. The
    // map holds what the announcer must send later, by id and value; an empty map means that it
    // must stay silent.
    struct AnnouncementCase
    {
        const char* what;
        std::vector<Change> before;
        Change change;
        bool fromOtherThread;
        std::map<juce::String, float> announced;
    };

    // Only a bypass that the coupling really moved is repeated. With the clipper linked but
    // bypassed already, switching the master on moves nothing and announces nothing; with the tube
    // running and linked, the same switch announces 1.0.
    const AnnouncementCase cases[] = {
        { "master on from the audio thread", { { "tubeBypass", false }, { "tubeLink", true }, { "clipLink", true } },
          { "bypassLinked", true }, true, { { "tubeBypass", 1.0f }, { "clipBypass", 1.0f } } },
        { "master off from the message thread",
          { { "tubeLink", true }, { "clipLink", true }, { "bypassLinked", true } },
          { "bypassLinked", false }, false, { { "tubeBypass", 0.0f }, { "clipBypass", 0.0f } } },
        { "a refused way back", { { "clipLink", true }, { "bypassLinked", true } },
          { "clipBypass", false }, true, { { "clipBypass", 1.0f } } },
        { "a link switched on with the master on", { { "tubeBypass", false }, { "bypassLinked", true } },
          { "lpfLink", true }, true, { { "lpfBypass", 1.0f } } },
        { "a linked stage that was bypassed already",
          { { "tubeBypass", false }, { "clipBypass", true }, { "clipLink", true } },
          { "bypassLinked", true }, true, {} },
        { "unlinking", { { "lpfLink", true }, { "bypassLinked", true } }, { "lpfLink", false }, true, {} },
        { "master on without links", { { "tubeBypass", false }, { "hysteresisLink", true } },
          { "bypassLinked", true }, true, {} },
        { "an unlinked bypass", { { "bypassLinked", true } }, { "expansionBypass", true }, true, {} },
    };

    for (const auto& announcementCase : cases)
    {
        SCOPED_TRACE (announcementCase.what);
        AmalgoraProcessor processor;

        for (const auto& change : announcementCase.before)
            setSwitch (processor, change.id, change.on);

        // The preparation can queue repeats of its own. They are let out here, before the recorder
        // exists, so that they are not mistaken for results of the change under test.
        letTheAnnouncerTick();

        // The change, and what the audio thread's next block answers to it.
        const auto change = [&]
        {
            setSwitch (processor, announcementCase.change.id, announcementCase.change.on);
            processor.linkedBypassAnnouncer.answerRefusals();
        };

        if (announcementCase.fromOtherThread)
            runOnOtherThread (change);
        else
            change();

        const auto valuesAfterChange = snapshot (processor);
        // Attached only after the change has returned, so the notifications made during the change
        // are not counted and what remains is the announcer's work.
        AnnouncementRecorder host (processor);
        const auto expectedCount = (int) announcementCase.announced.size();
        // With nothing expected the condition holds from the start and this returns without
        // waiting for a repeat. The ticks that follow give an unwanted or duplicate repeat the
        // time to arrive.
        MessageLoopWaits::pumpUntil ([&] { return host.numChanges() >= expectedCount; });
        letTheAnnouncerTick();

        EXPECT_EQ (host.values, announcementCase.announced);
        EXPECT_FALSE (host.offMessageThread);
        EXPECT_FALSE (host.withoutGesture);
        EXPECT_TRUE (host.openGestures.isEmpty());

        // Once each, and without a coupling of its own: nothing moves after the change itself.
        for (const auto& heard : host.changes)
            EXPECT_EQ (heard.second, 1) << heard.first;

        // The snapshot from before the repeats must still match, which shows that sending a value
        // to the host does not set off another coupling.
        EXPECT_EQ (snapshot (processor), valuesAfterChange);
    }
}

TEST (ParameterReactions, TheRepeatCarriesTheValueInForceAndWaitsForALoad)
{
    AmalgoraProcessor processor;
    setSwitch (processor, "tubeBypass", false);
    setSwitch (processor, "tubeLink", true);
    letTheAnnouncerTick();

    // Two couplings before the message loop runs: the host is told once, the value in force.
    runOnOtherThread ([&]
    {
        setSwitch (processor, "bypassLinked", true);
        setSwitch (processor, "bypassLinked", false);
    });

    {
        // The scope removes this recorder before the next change, so the second one starts with
        // empty maps.
        AnnouncementRecorder host (processor);
        MessageLoopWaits::pumpUntil ([&] { return host.numChanges() >= 1; });
        letTheAnnouncerTick();
        EXPECT_EQ (host.values, (std::map<juce::String, float> { { "tubeBypass", 0.0f } }));
        EXPECT_EQ (host.changes["tubeBypass"], 1);
    }

    // A load tells the host itself; a repeat queued meanwhile waits for the load to end.
    runOnOtherThread ([&] { setSwitch (processor, "bypassLinked", true); });
    AnnouncementRecorder host (processor);
    // Set before the message loop runs again, so the timer meets the queued repeat with a load in
    // progress. It has to keep it pending and not drop it, since the same repeat is awaited after
    // the flag is cleared.
    processor.loadingState.store (true);
    letTheAnnouncerTick();
    EXPECT_EQ (host.numChanges(), 0);

    processor.loadingState.store (false);

    MessageLoopWaits::pumpUntil ([&] { return host.numChanges() >= 1; });

    EXPECT_EQ (host.values, (std::map<juce::String, float> { { "tubeBypass", 1.0f } }));
}
