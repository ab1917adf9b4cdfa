/*
 * Builds the parameter list from which the processor's value tree state is created. Small helpers
 * turn an id, a name, a range and a default into an owned parameter and append it to one vector,
 * whose contents finally move into the layout. Most display and parsing behaviour of the floats
 * comes from ParameterTextRules. Other code finds the parameters by the id strings given here,
 * among them the link table that couples bypasses.
 */
#include "processor/AmalgoraProcessor.h"
#include "processor/ParameterTextRules.h"

namespace
{
using Parameters = std::vector<std::unique_ptr<juce::RangedAudioParameter>>;
using FloatAttributes = juce::AudioParameterFloatAttributes;

juce::ParameterID makeId (const juce::String& id)
{
    // The second member is JUCE's version hint, which orders parameters for Audio Unit hosts: a
    // higher hint sorts after a lower one, so changing a hint can move parameters in such a host.
    return { id, id == "hystSubLPF" ? 2 : 1 };
}

juce::NormalisableRange<float> steppedRange (float start, float end)
{
    // Snaps to 0.1 without skew, the same resolution the one-decimal texts show: 3.14 on a 0 to 10
    // range becomes 3.1.
    return { start, end, 0.1f, 1.0f, false };
}

// Float attributes for each of the text rules the layout uses.
FloatAttributes withLabel (const juce::String& label)
{
    return FloatAttributes().withLabel (label);
}

// The rules are plain function pointers copied into the lambdas, so the attributes depend on no
// object's lifetime. The maximum length a host passes along with the value is ignored, so a text
// can be longer than the host asked for.
FloatAttributes withRules (juce::String (*toText) (float), float (*fromText) (const juce::String&))
{
    return FloatAttributes()
        .withStringFromValueFunction ([toText] (float value, int) { return toText (value); })
        .withValueFromStringFunction ([fromText] (const juce::String& text) { return fromText (text); });
}

FloatAttributes percentRule()   { return withRules (ParameterTextRules::percentText, ParameterTextRules::numberParse); }
FloatAttributes decimalRule()   { return withRules (ParameterTextRules::decimalText, ParameterTextRules::numberParse); }
FloatAttributes decibelRule()   { return withRules (ParameterTextRules::decibelText, ParameterTextRules::numberParse); }

void addFloat (Parameters& list, const juce::String& id, const juce::String& name,
               float start, float end, float defaultValue, FloatAttributes attributes)
{
    list.push_back (std::make_unique<juce::AudioParameterFloat> (makeId (id), name, steppedRange (start, end),
                                                                 defaultValue, std::move (attributes)));
}

// isMeta tells the host that changing this switch can change other parameters, as tubeLink does
// when the reactions switch tubeBypass on.
void addSwitch (Parameters& list, const juce::String& id, const juce::String& name, bool defaultValue,
                bool isMeta = false)
{
    list.push_back (std::make_unique<juce::AudioParameterBool> (
        makeId (id), name, defaultValue, juce::AudioParameterBoolAttributes().withMeta (isMeta)));
}

// The raw value of a choice is its index, so inserting or reordering entries changes the meaning
// of the values that other code reads.
void addChoice (Parameters& list, const juce::String& id, const juce::String& name,
                const juce::StringArray& choices, int defaultIndex)
{
    list.push_back (std::make_unique<juce::AudioParameterChoice> (makeId (id), name, choices, defaultIndex));
}
} // namespace

// Both ids grow from one prefix: "trans" gives transBypass and transLink, the spelling the link
// table expects. The bypass starts off, so stages that start bypassed, such as the tube and the
// shelves, are added with their own calls.
void AmalgoraProcessor::addStageBypassAndLink (Parameters& list, const juce::String& idPrefix,
                                               const juce::String& namePrefix)
{
    addSwitch (list, idPrefix + "Bypass", namePrefix + " Bypass", false);
    addSwitch (list, idPrefix + "Link", namePrefix + " Link", false, true);
}

// A changed id fails quietly in the reactions: isSwitchOn reads an unknown id as off and
// writeSwitch skips it, so the coupling would stop without an error.
juce::AudioProcessorValueTreeState::ParameterLayout AmalgoraProcessor::createParameterLayout()
{
    Parameters list;

    addFloat (list, "inputTrim", "Input Trim", -24.0f, 24.0f, 0.0f, withLabel ("dB"));
    addSwitch (list, "invertPolarity", "Polarity Invert", false);
    addFloat (list, "tubeDrive", "Tube Drive", 0.0f, 100.0f, 50.0f, percentRule());
    addFloat (list, "transTolerance", "Transformer Tolerance", 0.0f, 100.0f, 50.0f, percentRule());
    addFloat (list, "analogExpansion", "Analog Expansion", 0.0f, 100.0f, 50.0f, percentRule());
    addSwitch (list, "analogExpansionMS", "Expansion M/S", true);
    addFloat (list, "hysteresis", "Hysteresis", 0.0f, 10.0f, 2.5f, decimalRule());
    addFloat (list, "lpfResonance", "LPF Resonance", 0.0f, 100.0f, 50.0f, withLabel ("%"));
    addFloat (list, "hpfResonance", "HPF Resonance", 0.0f, 100.0f, 50.0f, withLabel ("%"));
    addFloat (list, "dryWet", "Dry/Wet", 0.0f, 100.0f, 100.0f, percentRule());
    addFloat (list, "hysteresisBloom", "Hysteresis Bloom", 0.0f, 10.0f, 0.0f, decimalRule());
    addChoice (list, "hystSubLPF", "Hyst Sub LPF", { "Off", "2P", "4P" }, 2);
    addSwitch (list, "deltaMonitor", "Delta Monitor", false);
    addFloat (list, "outputTrim", "Output Trim", -24.0f, 24.0f, 0.0f, withLabel ("dB"));
    addSwitch (list, "unityMode", "Unity Gain", false);
    addSwitch (list, "lpfBypass", "LPF Bypass", false);
    addSwitch (list, "hpfBypass", "HPF Bypass", false);
    addSwitch (list, "hpfTight", "HPF Tight", false);
    addSwitch (list, "clipperPos", "Clipper Position", false);
    addSwitch (list, "transPattern", "Trans Pattern", false);
    addSwitch (list, "loudnessMatch", "Loudness Match", false);
    addSwitch (list, "compensateGain", "Compensate Gain", false);
    // Stored as 0 to 100 but shown in dBFS: 100 reads "0.0 dBFS" and 50 reads "-12.0 dBFS".
    addFloat (list, "analogClipCeil", "Analog Clip Ceiling", 0.0f, 100.0f, 100.0f,
              withRules (ParameterTextRules::ceilingText, ParameterTextRules::ceilingParse).withLabel (""));
    addSwitch (list, "tubeBypass", "Tube Bypass", true);
    addSwitch (list, "tubeLink", "Tube Link", false, true);

    addStageBypassAndLink (list, "trans", "Transformer");
    addStageBypassAndLink (list, "expansion", "Expansion");
    addStageBypassAndLink (list, "clip", "Clipper");
    addStageBypassAndLink (list, "hysteresis", "Hysteresis");

    addSwitch (list, "lowShelfBypass", "Low Shelf Bypass", true);
    addSwitch (list, "lowShelfLink", "Low Shelf Link", false, true);
    addSwitch (list, "highShelfBypass", "High Shelf Bypass", true);
    addSwitch (list, "highShelfLink", "High Shelf Link", false, true);
    addSwitch (list, "filterLink", "HPF Link", false, true);
    addSwitch (list, "lpfLink", "LPF Link", false, true);
    addSwitch (list, "bypass", "Main Bypass", false);
    addSwitch (list, "bypassLinked", "Bypass Linked", false, true);
    addFloat (list, "analogClipChar", "Analog Clip Character", 0.0f, 10.0f, 5.0f,
              withRules (ParameterTextRules::decimalText, ParameterTextRules::characterParse));
    // The index serves as the oversampling order: prepareToPlay computes 1 << index, so the
    // default 1 gives 2x.
    addChoice (list, "oversample", "Oversampling", { "1x", "2x", "4x" }, 1);
    addFloat (list, "analogClipTone", "Clip Drive", 0.0f, 24.0f, 0.0f, decibelRule());
    addFloat (list, "clipSymmetry", "Clip Symmetry", 0.0f, 100.0f, 50.0f, percentRule());
    addSwitch (list, "clipPostOutput", "Clip Post Output", false);
    addChoice (list, "lpfScale", "LPF Scale", { "18.97kHz", "37.95kHz", "75.90kHz" }, 0);
    addFloat (list, "amplitudeLfo", "Amplitude LFO", 0.0f, 10.0f, 1.0f, decimalRule());
    addFloat (list, "lowShelfGain", "Low Shelf", -6.0f, 6.0f, 0.0f, withLabel ("dB"));
    addFloat (list, "highShelfGain", "High Shelf", -6.0f, 6.0f, 0.0f, withLabel ("dB"));
    addSwitch (list, "lowShelfPreTrans", "Low Shelf Pre Trans", false);
    addSwitch (list, "highShelfPreTrans", "High Shelf Pre Trans", false);
    addSwitch (list, "gpuProcessing", "GPU", false);
    // Index 6 selects the last entry, "Hybrid-".
    addChoice (list, "modelMode", "Model Mode",
               { "Standard", "Hybrid", "Professional", "Professional+", "Extreme", "Hybrid+", "Hybrid-" }, 6);

    // The layout takes ownership by moving each pointer out of the list.
    return { list.begin(), list.end() };
}
