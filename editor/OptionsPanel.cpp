/*
 * Lays out, draws and drives menu rows held in one vector; rows tagged with a section's key sit
 * among the others but are skipped when measuring, painting and hit testing. A mouse position
 * becomes a row index, and hovering a section copies its rows into a second panel of this same
 * class. A click in that copy runs a relay that first updates the owner's row and then calls the
 * row's own callback. Rows have to be added before show, which measures them once and keeps the
 * full height that scrolling works from.
 */
#include "editor/OptionsPanel.h"

#include "editor/Theme.h"

namespace
{
// Sizes are in unscaled units and are multiplied by scale where they are used: a 26 unit row is 39
// pixels high at scale 1.5.
constexpr float rowUnits = 26.0f;
constexpr float separatorUnits = 10.0f;
constexpr float paddingUnits = 4.0f;
constexpr float defaultWidthUnits = 200.0f;

const juce::Colour separatorColour (0xff333355);
const juce::Colour uncheckedMarkColour (0xff888899);
const juce::Colour hoverColour (0x20ffffff);
} // namespace

OptionsPanel::OptionsPanel()
{
    setWantsKeyboardFocus (true);
    setAlwaysOnTop (true);
}

OptionsPanel::~OptionsPanel()
{
    subPanel.reset();
    items.clear();
    onClose = nullptr;
}

// Hides rows that belong to a section; openSubPanel copies them with an empty key, which is what
// makes them visible there. Row indices still count the hidden rows.
bool OptionsPanel::isShown (const Item& item) noexcept
{
    return item.kind == section || item.sectionKey.isEmpty();
}

float OptionsPanel::rowHeightUnits (const Item& item) noexcept
{
    return item.kind == separator ? separatorUnits : rowUnits;
}

void OptionsPanel::clear()
{
    items.clear();
    scrollOffset = 0.0f;
    contentHeight = 0.0f;
}

void OptionsPanel::addItem (Item item)
{
    items.push_back (std::move (item));
}

// With a key, the separator appears only in that section's sub-panel; with the default empty key
// it appears in this one.
void OptionsPanel::addSeparator (const juce::String& sectionKey)
{
    addItem ({ {}, separator, false, true, 0, sectionKey, {} });
}

void OptionsPanel::addSection (const juce::String& text, const juce::String& key)
{
    addItem ({ text, section, false, true, 0, key, {} });
}

int OptionsPanel::panelWidth() const
{
    return juce::roundToInt (scale * (widthUnits > 0.0f ? widthUnits : defaultWidthUnits));
}

// Adds up the shown rows plus padding at both ends, rounding once at the end. Two actions and a
// separator give 8 + 52 + 10 = 70 units, or 105 pixels at scale 1.5.
int OptionsPanel::getContentHeight() const
{
    auto units = 2.0f * paddingUnits;

    for (const auto& item : items)
        if (isShown (item))
            units += rowHeightUnits (item);

    return juce::roundToInt (scale * units);
}

// Gives the row's top in unscrolled content, so callers subtract scrollOffset themselves. An index
// past the end yields the bottom of the last shown row.
float OptionsPanel::getItemTop (int index) const
{
    auto top = paddingUnits * scale;

    for (int i = 0; i < index && i < (int) items.size(); ++i)
        if (isShown (items[(size_t) i]))
            top += rowHeightUnits (items[(size_t) i]) * scale;

    return top;
}

// Walks the rows as paint does, with the scroll offset taken off, and returns an index into items.
// Separators and padding give -1; disabled rows are still found, and activate turns them away.
int OptionsPanel::getItemIndexAt (float y) const
{
    auto top = paddingUnits * scale - scrollOffset;

    for (int i = 0; i < (int) items.size(); ++i)
    {
        const auto& item = items[(size_t) i];

        if (! isShown (item))
            continue;

        if (item.kind != separator && top <= y && y < top + rowUnits * scale)
            return i;

        top += rowHeightUnits (item) * scale;
    }

    return -1;
}

void OptionsPanel::show (int rightEdge, int top, int maxHeight)
{
    const auto width = panelWidth();
    auto height = getContentHeight();
    scrollOffset = 0.0f;
    contentHeight = (float) height;
    // The panel is cut to maxHeight less one padding, while contentHeight keeps the full height;
    // the difference is the scroll range. Ten rows at scale 1 need 268 pixels, so a maxHeight of
    // 200 shows 196 and leaves 72 to scroll.
    height = juce::jmin (height, maxHeight - juce::roundToInt (paddingUnits * scale));

    // Moves the panel up when its bottom would pass maxHeight: top 50 with height 268 and
    // maxHeight 300 becomes 32.
    if (top + height > maxHeight)
        top = maxHeight - height;

    setBounds (juce::jmax (rightEdge - width, 0), juce::jmax (top, 0), width, height);
    setVisible (true);
    toFront (true);
    grabKeyboardFocus();
    repaint();
}

void OptionsPanel::close()
{
    // Escape, a lost focus and an action row can each lead here, so a hidden panel returns early
    // and onClose runs once per opening.
    if (! isVisible())
        return;

    if (subPanel != nullptr)
        subPanel->setVisible (false);

    openSectionKey.clear();
    setVisible (false);

    if (onClose)
        onClose();
}

void OptionsPanel::openSubPanel (int index)
{
    if (index < 0 || index >= (int) items.size() || items[(size_t) index].kind != section)
        return;

    const auto key = items[(size_t) index].sectionKey;

    // The sub-panel is made on first use and kept. It becomes a sibling under the same parent, not
    // a child, so it can lie outside this panel's bounds and is positioned in the parent's
    // coordinates.
    if (subPanel == nullptr)
    {
        subPanel = std::make_unique<OptionsPanel>();

        if (auto* parent = getParentComponent())
            parent->addAndMakeVisible (*subPanel);
    }
    else if (subPanel->isVisible() && openSectionKey == key)
    {
        // Hovering the open section again must not rebuild it, which would reset its scroll
        // position.
        return;
    }

    subPanel->clear();
    subPanel->scale = scale;
    subPanel->typeface = typeface;
    subPanel->typefaceChooser = typefaceChooser;
    subPanel->widthUnits = widthUnits;
    openSectionKey = key;

    for (int i = 0; i < (int) items.size(); ++i)
    {
        const auto& source = items[(size_t) i];

        if (source.sectionKey != key || source.kind == section)
            continue;

        // The relay captures the row's index in the owner, because the sub-panel numbers its rows
        // differently. The safe pointer covers an owner deleted in the meantime, and the owner's
        // mark is updated before the callback so that the callback sees the new state.
        auto relay = [weakThis = juce::Component::SafePointer<OptionsPanel> (this), i, kind = source.kind,
                      group = source.radioGroup, callback = source.callback]
        {
            if (auto* owner = weakThis.getComponent())
                owner->relaySubItem (i, kind, group);

            if (callback)
                callback();
        };

        subPanel->addItem ({ source.text, source.kind, source.checked, source.enabled, source.radioGroup, {},
                             std::move (relay) });
    }

    const auto width = juce::roundToInt (scale * (widthUnits > 0.0f ? widthUnits : defaultWidthUnits));
    // On the right the sub-panel starts at this panel's right edge; on the left it ends at this
    // panel's left edge, held at 0 below if that would be negative.
    const auto x = getX() + (subPanelsOnRight ? getWidth() : -width);
    // Taking off one padding lines up the first sub-row with the section's row. At scale 1, a
    // section below two actions has its top at 56, so the sub-panel starts 52 below this panel and
    // its own first row lands at 56.
    auto y = juce::roundToInt (getItemTop (index) - scrollOffset - paddingUnits * scale) + getY();
    const auto limit = getParentComponent() != nullptr ? getParentComponent()->getHeight() : 0;
    auto height = subPanel->getContentHeight();
    subPanel->scrollOffset = 0.0f;
    subPanel->contentHeight = (float) height;
    height = juce::jmin (height, limit);

    if (y + height > limit)
        y = limit - height;

    subPanel->setBounds (juce::jmax (x, 0), juce::jmax (y, 0), width, height);
    subPanel->setVisible (true);
    // This panel is raised first so that the sub-panel ends up above it; neither call takes the
    // keyboard focus.
    toFront (false);
    subPanel->toFront (false);
    repaint();
}

// Repeats in the owner's row the change activate has just made in the sub-panel's copy. Without
// it, the next openSubPanel would copy the old mark back.
void OptionsPanel::relaySubItem (int index, int kind, int radioGroup)
{
    if (index >= (int) items.size())
        return;

    // The group is cleared across all of the owner's rows, including those of other sections that
    // the sub-panel does not hold.
    if (kind == radio)
    {
        for (auto& item : items)
            if (item.kind == radio && item.radioGroup == radioGroup)
                item.checked = false;

        items[(size_t) index].checked = true;
    }
    else if (kind == toggle)
    {
        items[(size_t) index].checked = ! items[(size_t) index].checked;
    }
}

//==================================================================================================
void OptionsPanel::mouseMove (const juce::MouseEvent& event)
{
    const auto index = getItemIndexAt ((float) event.y);

    if (index == hoveredIndex)
        return;

    hoveredIndex = index;

    // Only entering a section opens something; moving on to another kind of row leaves the current
    // sub-panel up, so the pointer can cross rows on its way there.
    if (index >= 0 && items[(size_t) index].kind == section)
        openSubPanel (index);

    repaint();
}

void OptionsPanel::mouseExit (const juce::MouseEvent&)
{
    if (hoveredIndex != -1)
    {
        hoveredIndex = -1;
        repaint();
    }
}

void OptionsPanel::mouseDown (const juce::MouseEvent& event)
{
    if (! getLocalBounds().contains (event.getPosition()))
    {
        close();
        return;
    }

    activate (getItemIndexAt ((float) event.y));
}

// Takes the result of getItemIndexAt directly, so -1 for a miss is expected and ignored.
void OptionsPanel::activate (int index)
{
    if (index < 0 || index >= (int) items.size() || ! items[(size_t) index].enabled)
        return;

    auto& item = items[(size_t) index];

    switch (item.kind)
    {
        case action:
        {
            // The callback may rebuild or destroy this panel's rows: call a copy after closing.
            const auto callback = item.callback;
            // Closing first means onClose has run before the row's own callback starts.
            close();

            if (callback)
                callback();

            break;
        }

        case toggle:
            item.checked = ! item.checked;

            if (item.callback)
                item.callback();

            repaint();
            break;

        case radio:
            for (auto& other : items)
                if (other.kind == radio && other.radioGroup == item.radioGroup)
                    other.checked = false;

            // The loop above also cleared this row, so its mark is set afterwards, and before the
            // callback reads it.
            item.checked = true;

            if (item.callback)
                item.callback();

            repaint();
            break;

        // Separators and sections do nothing on a click; sections open by hovering.
        default:
            break;
    }
}

void OptionsPanel::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    const auto maxScroll = contentHeight - (float) getHeight();

    if (maxScroll <= 0.0f)
        return;

    // A full wheel step of 1 moves 78 units, three rows, and a positive delta moves towards the
    // top. With 72 pixels to scroll at scale 1, a delta of -1 from the top asks for 78 and stops
    // at 72.
    scrollOffset = juce::jlimit (0.0f, maxScroll, scrollOffset - wheel.deltaY * 78.0f * scale);
    repaint();
}

bool OptionsPanel::keyPressed (const juce::KeyPress& key)
{
    const auto modifiers = key.getModifiers();

    // Escape with a modifier is left unhandled, like other keys, so it can travel on to the
    // parent.
    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! modifiers.isShiftDown() && ! modifiers.isCtrlDown()
        && ! modifiers.isAltDown())
    {
        close();
        return true;
    }

    return false;
}

void OptionsPanel::focusLost (FocusChangeType)
{
    // The check waits for a later message, so closing and onClose do not run inside the focus
    // change itself. The panel may be gone by then, hence the safe pointer.
    juce::MessageManager::callAsync ([weakThis = juce::Component::SafePointer<OptionsPanel> (this)]
    {
        if (auto* panel = weakThis.getComponent())
            panel->checkFocusAfterLoss();
    });
}

void OptionsPanel::checkFocusAfterLoss()
{
    if (! isVisible())
        return;

    auto* focused = juce::Component::getCurrentlyFocusedComponent();

    // The sub-panel is tested separately because, as a sibling, it is not covered by isParentOf.
    // Focus held by no component at all also closes the menu.
    if (focused != nullptr
        && (focused == this || isParentOf (focused)
            || (subPanel != nullptr && (focused == subPanel.get() || subPanel->isParentOf (focused)))))
        return;

    close();
}

//==================================================================================================
juce::Font OptionsPanel::fontFor (const juce::String& text, float height) const
{
    // A chooser replaces the panel's face entirely: if it returns null, the default font is used,
    // not typeface.
    const auto face = typefaceChooser ? typefaceChooser (text) : typeface;

    if (face == nullptr)
        return juce::Font (height);

    return juce::Font (face).withHeight (height);
}

void OptionsPanel::paint (juce::Graphics& g)
{
    const auto s = scale;
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();
    const auto bounds = getLocalBounds().toFloat();

    g.setColour (Theme::panel.withAlpha (0.92f));
    g.fillRoundedRectangle (bounds, 4.0f * s);
    g.setColour (Theme::accent.withAlpha (0.7f));
    g.drawRoundedRectangle (bounds.getX() + 0.5f, bounds.getY() + 0.5f, juce::jmax (0.0f, width - 1.0f),
                            juce::jmax (0.0f, height - 1.0f), 4.0f * s, 1.0f);

    {
        juce::Graphics::ScopedSaveState saved (g);
        // Keeps partly scrolled rows off the one pixel outline; the saved state lifts this clip
        // again before the scroll arrows are drawn.
        g.reduceClipRegion (1, 1, getWidth() - 2, getHeight() - 2);

        const auto rowHeight = rowUnits * s;
        auto y = paddingUnits * s - scrollOffset;

        // Captures y by reference, so each call draws on the row the loop has reached.
        auto drawText = [&] (const juce::String& text, float fontHeight, juce::Colour colour, float x, float w,
                             juce::Justification justification)
        {
            g.setFont (fontFor (text, fontHeight));
            g.setColour (colour);
            g.drawText (text, juce::Rectangle<float> (x, y, w, rowHeight), justification, true);
        };

        for (int i = 0; i < (int) items.size(); ++i)
        {
            const auto& item = items[(size_t) i];

            if (! isShown (item))
                continue;

            const auto itemHeight = rowHeightUnits (item) * s;

            if (y + itemHeight < 0.0f)
            {
                // A row above the visible part is not drawn but must still advance y, or the rows
                // after it would move up.
                y += itemHeight;
                continue;
            }

            if (y > height)
                break;

            const auto hovered = i == hoveredIndex;

            if (item.kind == separator)
            {
                g.setColour (separatorColour);
                // Centres the one pixel line in the 10 unit row: at scale 1 a separator at y 56 is
                // filled from 60.5 to 61.5.
                g.fillRect (12.0f * s, y + 5.0f * s - 0.5f, width - 24.0f * s, 1.0f);
            }
            else
            {
                if (hovered)
                {
                    g.setColour (hoverColour);
                    g.fillRect (0.0f, y, width, rowHeight);
                }

                if (item.kind == section)
                {
                    const auto open = subPanel != nullptr && subPanel->isVisible() && openSectionKey == item.sectionKey;
                    drawText (subPanelsOnRight ? juce::String (juce::CharPointer_UTF8 ("\xe2\x96\xb6"))
                                               : juce::String (juce::CharPointer_UTF8 ("\xe2\x97\x80")),
                              12.0f * s, open ? Theme::text : Theme::accent, 12.0f * s, 16.0f * s,
                              juce::Justification::centredLeft);
                    drawText (item.text, 13.0f * s, Theme::text, 30.0f * s, width - 42.0f * s,
                              juce::Justification::centredLeft);
                }
                else
                {
                    const auto alpha = item.enabled ? 1.0f : 0.35f;

                    if (item.kind == toggle || item.kind == radio)
                    {
                        drawText (item.checked ? juce::String (juce::CharPointer_UTF8 ("\xe2\x97\x8f"))
                                               : juce::String (juce::CharPointer_UTF8 ("\xe2\x97\x8b")),
                                  12.0f * s,
                                  (item.checked ? Theme::accent : uncheckedMarkColour).withMultipliedAlpha (alpha),
                                  12.0f * s, 18.0f * s, juce::Justification::centredLeft);
                        drawText (item.text, 13.0f * s, Theme::text.withMultipliedAlpha (alpha), 32.0f * s,
                                  width - 44.0f * s, juce::Justification::centredLeft);
                    }
                    else
                    {
                        drawText (item.text, 13.0f * s, Theme::text.withMultipliedAlpha (alpha), 12.0f * s,
                                  width - 24.0f * s, juce::Justification::centredLeft);
                    }
                }
            }

            y += itemHeight;
        }
    }

    const auto maxScroll = contentHeight - height;

    if (maxScroll > 0.0f)
    {
        const auto fade = 24.0f * s;
        const auto arrowHeight = 12.0f * s;
        // The font chosen for the upper arrow also serves the lower one, so both need a face that
        // has the two symbols.
        g.setFont (fontFor (juce::String (juce::CharPointer_UTF8 ("\xe2\x96\xb2")), 12.0f * s));

        // The half pixel margin here and at the lower end keeps rounding from showing an arrow
        // when the list is already at that end.
        if (scrollOffset > 0.5f)
        {
            g.setGradientFill (juce::ColourGradient (Theme::panel, 0.0f, 0.0f, Theme::panel.withAlpha (0.0f), 0.0f,
                                                     fade, false));
            g.fillRect (0.0f, 0.0f, width, fade);
            g.setColour (Theme::accent);
            g.drawText (juce::String (juce::CharPointer_UTF8 ("\xe2\x96\xb2")),
                        juce::Rectangle<float> (0.0f, 0.0f, width, arrowHeight), juce::Justification::centred, true);
        }

        if (scrollOffset < maxScroll - 0.5f)
        {
            g.setGradientFill (juce::ColourGradient (Theme::panel.withAlpha (0.0f), 0.0f, height - fade, Theme::panel,
                                                     0.0f, height, false));
            g.fillRect (0.0f, height - fade, width, fade);
            g.setColour (Theme::accent);
            g.drawText (juce::String (juce::CharPointer_UTF8 ("\xe2\x96\xbc")),
                        juce::Rectangle<float> (0.0f, height - arrowHeight, width, arrowHeight),
                        juce::Justification::centred, true);
        }
    }
}
