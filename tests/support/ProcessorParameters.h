#pragma once

#include <gtest/gtest.h>

#include "processor/AmalgoraProcessor.h"

// A processor's parameters by id, in plain values, as hosts and the editor write them.
namespace TestSupport
{
inline float plainValue (AmalgoraProcessor& processor, const juce::String& id)
{
    return processor.parameters.getRawParameterValue (id)->load();
}

// Through the host-notifying setter, so listeners and the link coupling run as they do for a host.
inline void setParameter (AmalgoraProcessor& processor, const juce::String& id, float plainValue)
{
    auto* parameter = processor.parameters.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}
} // namespace TestSupport
