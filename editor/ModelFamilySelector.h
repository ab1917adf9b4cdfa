#pragma once

class AmalgoraProcessor;

// Which members of the model families loaded their models. "Standard" and "Professional" need no test.
struct ModelAvailability
{
    bool hybrid = true, hybridPlus = true, hybridMinus = true, professionalPlus = true, extreme = true;

    static ModelAvailability of (const AmalgoraProcessor& processor);
    bool anyHybrid() const noexcept { return hybrid || hybridPlus || hybridMinus; }
};

// What the header's family switch does with a press: the three families (static curves, FiLMHybrid,
// LSTM), the member a family is entered with, and the steps between members ("Secret Mode" widens
// them). Plain logic on model indexes ("modelMode" choice indexes); the editor writes the parameter and
// owns the preferred members, which its timer also shows.
class ModelFamilySelector
{
public:
    ModelFamilySelector (int& preferredHybridMode, int& preferredProMode) noexcept
        : preferredHybrid (preferredHybridMode), preferredPro (preferredProMode)
    {
    }

    static constexpr int standard = 0, hybrid = 1, professional = 2, professionalPlus = 3, extreme = 4,
                         hybridPlus = 5, hybridMinus = 6;

    // The choice index of a "modelMode" value, and the switch position of a model index.
    static int modelIndexOf (float parameterValue) noexcept;
    static int familyOf (int modelIndex) noexcept;

    // A new editor starts from the current mode's member.
    void adoptCurrentMode (int modelIndex) noexcept;

    struct Step
    {
        enum Kind
        {
            nothing,
            writeMode,     // write mode; move the switch (animated) when moveSwitch
            showNotice     // the first Professional choice of the process asks first
        };

        Kind kind = nothing;
        int mode = -1;
        bool moveSwitch = false;

        bool operator== (const Step& other) const noexcept
        {
            return kind == other.kind && mode == other.mode && moveSwitch == other.moveSwitch;
        }
    };

    // A press on a switch position while current is the model index.
    Step press (int current, int position, bool popupClick, bool secretMode, bool noticeShown,
                const ModelAvailability& available);

    // The member the Professional family is entered with.
    int professionalEntry (const ModelAvailability& available) const noexcept;

    // "Secret Mode" turned off: the mode to write (the current one when it stays).
    int modeAfterSecretModeOff (int current) noexcept;

private:
    int& preferredHybrid;
    int& preferredPro;

    int hybridEntry (const ModelAvailability& available) const noexcept;
};
