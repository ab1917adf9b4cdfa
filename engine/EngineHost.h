#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

// What the engine needs of the plug-in around it: the host's facts for a block and a way to act on the
// message thread. The processor answers; the engine never reaches for the processor itself.
class EngineHost
{
public:
    virtual ~EngineHost() = default;

    // Audio thread, once per block.
    virtual int getInputChannelCount() const noexcept = 0;
    virtual int getOutputChannelCount() const noexcept = 0;
    virtual bool isRenderingOffline() const noexcept = 0;
    virtual double getHostSampleRate() const noexcept = 0;
    virtual juce::AudioPlayHead* getHostPlayHead() const noexcept = 0;

    // Runs the call later on the message thread, and not at all once the plug-in is gone.
    virtual void postToMessageThread (std::function<void()> call) = 0;

    // Message thread: tells the host a changed latency; the parameters a finished measurement writes.
    virtual void setHostLatency (int samples) = 0;
    virtual juce::AudioProcessorValueTreeState& getParameterTree() noexcept = 0;
};
