#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

// The editor's own pop-up menu: a child component of the editor drawn in its dark palette and scaled with
// it. Rows are actions (close, then call back), toggles and radio items (change their mark in place and stay
// open), separators and sections; hovering a section opens a sub-panel beside it with that section's rows.
// The owner rebuilds the rows each time it opens the menu. Message thread only.
class OptionsPanel : public juce::Component
{
public:
    enum ItemKind
    {
        action = 0,
        toggle = 1,
        radio = 2,
        separator = 3,
        section = 4
    };

    struct Item
    {
        juce::String text;
        int kind = action;
        bool checked = false;
        bool enabled = true;
        int radioGroup = 0;
        juce::String sectionKey; // a section's own key; for other rows the section they belong to
        std::function<void()> callback;
    };

    using TypefaceChooser = std::function<juce::Typeface::Ptr (const juce::String&)>;

    OptionsPanel();
    ~OptionsPanel() override;

    void clear();
    void addItem (Item item);
    void addSeparator (const juce::String& sectionKey = {});
    void addSection (const juce::String& text, const juce::String& key);

    void setTypeface (juce::Typeface::Ptr face) { typeface = std::move (face); }
    // Picks the face per text (a symbol or a Japanese name the panel's face lacks); the panel's face when unset.
    void setTypefaceChooser (TypefaceChooser chooser) { typefaceChooser = std::move (chooser); }
    void setSubPanelsOnRight (bool onRight) { subPanelsOnRight = onRight; }
    void setOnClose (std::function<void()> callback) { onClose = std::move (callback); }

    void show (int rightEdge, int top, int maxHeight);
    void close();

    int getContentHeight() const;
    float getItemTop (int index) const;
    int getItemIndexAt (float y) const;
    void openSubPanel (int index);

    const std::vector<Item>& getItems() const noexcept { return items; }
    OptionsPanel* getSubPanel() const noexcept { return subPanel.get(); }
    int getHoveredIndex() const noexcept { return hoveredIndex; }
    float getScrollOffset() const noexcept { return scrollOffset; }
    const juce::String& getOpenSectionKey() const noexcept { return openSectionKey; }

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void focusLost (FocusChangeType) override;

    float scale = 1.0f;
    float widthUnits = 0.0f;

private:
    static bool isShown (const Item& item) noexcept;
    static float rowHeightUnits (const Item& item) noexcept;
    int panelWidth() const;
    juce::Font fontFor (const juce::String& text, float height) const;
    void relaySubItem (int index, int kind, int radioGroup);
    void checkFocusAfterLoss();
    void activate (int index);

    juce::Typeface::Ptr typeface;
    TypefaceChooser typefaceChooser;
    bool subPanelsOnRight = true;
    float scrollOffset = 0.0f;
    float contentHeight = 0.0f;
    int hoveredIndex = -1;
    std::vector<Item> items;
    std::function<void()> onClose;
    std::unique_ptr<OptionsPanel> subPanel;
    juce::String openSectionKey;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OptionsPanel)
};
