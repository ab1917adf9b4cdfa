#pragma once

#include <gtest/gtest.h>

#include "processor/AmalgoraProcessor.h"
#include "support/ProcessorParameters.h"
#include "support/TestHome.h"

#include <csignal>
#include <vector>

#include <sys/resource.h>

namespace ProcessorTest
{
// Limits the size of the files this process writes, as a full disk does: a write past the limit is cut
// short or refused (with the signal that would end the process ignored).
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit (rlim_t bytes)
    {
        ::getrlimit (RLIMIT_FSIZE, &previous);
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        const rlimit limit { bytes, previous.rlim_max };
        ::setrlimit (RLIMIT_FSIZE, &limit);
    }

    ~ScopedFileSizeLimit()
    {
        ::setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }

private:
    rlimit previous {};
    void (*previousHandler) (int) = nullptr;
};

inline float plain (AmalgoraProcessor& processor, const juce::String& id)
{
    return TestSupport::plainValue (processor, id);
}

inline bool isOn (AmalgoraProcessor& processor, const juce::String& id)
{
    return plain (processor, id) > 0.5f;
}

inline void setPlain (AmalgoraProcessor& processor, const juce::String& id, float value)
{
    TestSupport::setParameter (processor, id, value);
}

inline void setSwitch (AmalgoraProcessor& processor, const juce::String& id, bool on)
{
    setPlain (processor, id, on ? 1.0f : 0.0f);
}

// Wraps XML text the way a host hands the processor its own block.
inline juce::MemoryBlock blockFromXml (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    const auto xml = juce::parseXML (xmlText);
    jassert (xml != nullptr);
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

inline juce::MemoryBlock saveState (AmalgoraProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

inline void loadState (AmalgoraProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

inline std::unique_ptr<juce::XmlElement> xmlOfState (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

inline juce::StringArray parameterIds (AmalgoraProcessor& processor)
{
    juce::StringArray ids;

    for (auto* parameter : processor.getParameters())
        ids.add (dynamic_cast<juce::RangedAudioParameter*> (parameter)->getParameterID());

    return ids;
}

// Every parameter value as the processor holds it, keyed by id.
inline std::map<juce::String, float> snapshot (AmalgoraProcessor& processor)
{
    std::map<juce::String, float> values;

    for (const auto& id : parameterIds (processor))
        values[id] = plain (processor, id);

    return values;
}

// What the host hears: every parameter change notification, in order, by parameter id.
class HostRecorder : public juce::AudioProcessorListener
{
public:
    explicit HostRecorder (AmalgoraProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostRecorder() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue) override
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index])->getParameterID();
        changes.push_back ({ id, newValue });
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    // The ids that changed, in order, without repeats next to each other.
    juce::StringArray idsChanged() const
    {
        juce::StringArray ids;

        for (const auto& change : changes)
            if (ids.isEmpty() || ids[ids.size() - 1] != change.first)
                ids.add (change.first);

        return ids;
    }

    // The value the host was told last for the id, or -1 when it heard nothing.
    float lastValueHeard (const juce::String& id) const
    {
        for (auto it = changes.rbegin(); it != changes.rend(); ++it)
            if (it->first == id)
                return it->second;

        return -1.0f;
    }

    bool heard (const juce::String& id) const { return lastValueHeard (id) >= 0.0f; }
    void clear() { changes.clear(); }

    std::vector<std::pair<juce::String, float>> changes;

private:
    AmalgoraProcessor& processor;
};

// Starts and ends every test as a new user would find the machine: no presets, no user default.
class FreshUserFolder : public ::testing::Test
{
protected:
    void SetUp() override { TestHome::wipe(); }
    void TearDown() override { TestHome::wipe(); }

    static juce::File presetFolder()
    {
        return TestHome::appDataFolder().getChildFile ("Orvelle").getChildFile ("VRX-707").getChildFile ("Presets");
    }

    static juce::File userDefaultFile() { return presetFolder().getChildFile ("User Default.orvp"); }
    static juce::File vocalChainFile() { return presetFolder().getChildFile ("Vocal").getChildFile ("Vocal Chain.orvp"); }
};
} // namespace ProcessorTest
