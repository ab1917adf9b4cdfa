/*
 * Saves and loads presets as XML files, both through file choosers and as the user default read at
 * startup. Saving copies the live parameters into XML, cleans and checks the chosen name, asks
 * before replacing a file and reports the outcome. Loading parses and validates a file first, then
 * replaces all parameters in one step under abLock with loadingState set, and couples the linked
 * bypasses afterwards. Dialogs are asynchronous, so their callbacks hold shared ownership of what
 * they need and check the alive flag before touching the processor.
 */
#include "processor/PresetFiles.h"

#include "platform/AppDataFolder.h"
#include "processor/AmalgoraProcessor.h"
#include "processor/SmallFiles.h"
#include "processor/StateTrees.h"

namespace
{
const juce::String boxTitle ("VRX-707 Amalgora");
const juce::String userDefaultFileName ("User Default.orvp");

bool hasPresetExtension (const juce::String& name)
{
    return name.endsWithIgnoreCase (presetFileExtension);
}

// Returns at once and shows the box later, so callers must not expect the user to have seen it
// when the next statement runs.
void showWarning (const juce::String& text)
{
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, boxTitle, text, "OK");
}

void showSaveFailedMessage (const juce::File& target)
{
    const auto path = target.getFullPathName();
    showWarning ("Could not save the preset.\n\n" + path
                 + "\n\nMake sure the folder is writable and that no other application (antivirus, cloud sync) "
                   "is locking the file.\n\n"
                 + juce::String (juce::CharPointer_UTF8 ("プリセットを保存できませんでした。\n\n")) + path
                 + juce::String (juce::CharPointer_UTF8 ("\n\nフォルダに書き込めるか、ウイルス対策ソフトやクラウド同期が"
                                                         "ファイルをロックしていないか確認してください。")));
}

// Applies a checked preset tree as the live parameters, then couples the linked bypasses once.
void applyLoadedPreset (AmalgoraProcessor& processor, juce::ValueTree& tree)
{
    StateTrees::makeApplicable (tree, processor);

    {
        // While loadingState is set, parameterChanged and the bypass guard ignore the individual
        // changes that replaceState causes, so a half-loaded preset triggers no coupling. The flag
        // is set and cleared inside the lock, around the replacement alone.
        const juce::SpinLock::ScopedLockType lock (processor.abLock);
        processor.loadingState.store (true);
        processor.parameters.replaceState (tree);
        processor.loadingState.store (false);
    }

    // Runs after the flag is cleared and the lock released, because the bypass writes notify the
    // host and other listeners, which should not be called while a spin lock is held.
    processor.enforceLinkedBypasses();
}
} // namespace

//==================================================================================================
juce::String sanitisePresetName (juce::String name)
{
    // Strips one character per pass, so mixed endings go too: "Lead . ." becomes "Lead". A name
    // made only of spaces and periods ends up empty, which callers must handle. Leading spaces
    // stay.
    while (name.isNotEmpty() && (name.getLastCharacter() == ' ' || name.getLastCharacter() == '.'))
        name = name.dropLastCharacters (1);

    return name;
}

juce::String limitPresetName (const juce::String& name)
{
    // A shorter name comes back unchanged. The cut can leave a space or period at the end;
    // presetTargetForChosenFile removes it if the name is used for a file.
    return name.substring (0, maxPresetNameLength);
}

void showPresetNameTooLongMessage()
{
    const juce::String limit (maxPresetNameLength);
    showWarning ("That name is too long for a preset.\n\nA preset name can have at most " + limit + " characters.\n\n"
                 + juce::String (juce::CharPointer_UTF8 ("その名前はプリセットには長すぎます。\n\nプリセット名は"))
                 + limit + juce::String (juce::CharPointer_UTF8 ("文字までです。")));
}

void showInvalidPresetNameMessage()
{
    showWarning ("That name cannot be used for a preset.\n\nTrailing spaces and periods are removed, which leaves "
                 "the name empty.\n\n"
                 + juce::String (juce::CharPointer_UTF8 ("その名前ではプリセットを保存できません。\n\n"
                                                         "末尾の空白とピリオドは取り除かれるため、名前が空になります。")));
}

void showPresetLoadFailedMessage (const juce::File& file)
{
    const auto path = file.getFullPathName();
    showWarning ("Could not load the preset.\n\n" + path
                 + "\n\nThe file is missing or is not a preset of this plug-in. Nothing was changed.\n\n"
                 + juce::String (juce::CharPointer_UTF8 ("プリセットを読み込めませんでした。\n\n"))
                 + path
                 + juce::String (juce::CharPointer_UTF8 ("\n\nファイルが見つからないか、このプラグインのプリセットではありません。何も変更されていません。")));
}

// Callers that pass false for showBoxOnFailure either report the result themselves, like
// savePresetAs, or let the failure pass silently, like the user default.
bool writePresetXml (const juce::XmlElement& xml, const juce::File& target, bool showBoxOnFailure)
{
    if (replaceFileWithText (target, xml.toString()))
        return true;

    if (showBoxOnFailure)
        showSaveFailedMessage (target);

    return false;
}

// Gives the file that a save will really write, or an empty File if the name cannot be used. The
// extension is matched without regard to case and always written in its standard form, so
// "Name.ORVP" and "Name" both lead to "Name.orvp".
juce::File presetTargetForChosenFile (const juce::File& chosen)
{
    if (chosen == juce::File())
        return {};

    const auto chosenName = chosen.getFileName();
    auto name = hasPresetExtension (chosenName) ? chosenName.dropLastCharacters (juce::String (presetFileExtension).length())
                                                : chosenName;

    // Cleaning can uncover the extension again ("Name.orvp." becomes "Name.orvp"), which must not be doubled.
    for (name = sanitisePresetName (name); hasPresetExtension (name);)
        name = sanitisePresetName (name.dropLastCharacters (juce::String (presetFileExtension).length()));

    // The name must stay one file inside the chosen folder.
    if (name.isEmpty() || name.containsAnyOf ("/\\") || name.containsChar (0))
        return {};

    const auto folder = chosen.getParentDirectory();
    const auto target = folder.getChildFile (name + presetFileExtension);

    // getChildFile does not treat every name as a plain child: on macOS and Linux a leading tilde
    // makes it an absolute path. Comparing folder and file name afterwards rejects any result that
    // moved elsewhere.
    if (target.getParentDirectory() != folder || target.getFileName() != name + presetFileExtension)
        return {};

    return target;
}

// On return, target is empty for invalidName and nameTooLong, but still holds the path for
// writeFailed so the message can name it.
PresetSaveResult savePresetAs (const juce::XmlElement& xml, const juce::File& chosen, juce::File& target)
{
    target = presetTargetForChosenFile (chosen);

    if (target == juce::File())
        return PresetSaveResult::invalidName;

    // Measured after cleaning and without the extension, so removed trailing periods do not count.
    // A name of exactly maxPresetNameLength characters is accepted.
    if (target.getFileNameWithoutExtension().length() > maxPresetNameLength)
    {
        target = juce::File();
        return PresetSaveResult::nameTooLong;
    }

    return writePresetXml (xml, target, false) ? PresetSaveResult::saved : PresetSaveResult::writeFailed;
}

juce::String replacePresetQuestion (const juce::File& target)
{
    const auto name = target.getFileName();
    const auto folder = target.getParentDirectory().getFullPathName();
    return "\"" + name + "\" already exists in\n" + folder + "\n\nReplace it?\n\n"
           + juce::String (juce::CharPointer_UTF8 ("「")) + name
           + juce::String (juce::CharPointer_UTF8 ("」は既に存在します。\n"))
           + folder
           + juce::String (juce::CharPointer_UTF8 ("\n\n置き換えますか？"));
}

namespace
{
// Shows one message for each kind of failure and calls onSaved only after a successful write;
// onSaved may be empty.
void writeChosenPreset (const juce::XmlElement& xml, const juce::File& chosen, const std::function<void()>& onSaved)
{
    juce::File target;
    const auto result = savePresetAs (xml, chosen, target);

    if (result == PresetSaveResult::invalidName)
        showInvalidPresetNameMessage();
    else if (result == PresetSaveResult::nameTooLong)
        showPresetNameTooLongMessage();
    else if (result == PresetSaveResult::writeFailed)
        showSaveFailedMessage (target);
    else if (onSaved)
        onSaved();
}
} // namespace

// The XML is shared because the question is answered after this function has returned.
void savePresetToChosenFile (std::shared_ptr<const juce::XmlElement> xml, const juce::File& chosen,
                             std::function<void()> onSaved)
{
    const auto target = presetTargetForChosenFile (chosen);

    // The dialog could only ask about the name typed; the name is cleaned first, so the file that is
    // really written may be another existing one.
    if (! target.existsAsFile())
    {
        // An unusable name also arrives here, since an empty File does not exist;
        // writeChosenPreset then shows the message for it.
        writeChosenPreset (*xml, chosen, onSaved);
        return;
    }

    const auto options = juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::QuestionIcon)
                             .withTitle (boxTitle)
                             .withMessage (replacePresetQuestion (target))
                             .withButton ("Replace")
                             .withButton ("Cancel");

    juce::AlertWindow::showAsync (options, [xml, chosen, onSaved] (int result)
    {
        // Result 1 is the first button, Replace. Any other result leaves the existing file
        // untouched.
        if (result == 1)
            writeChosenPreset (*xml, chosen, onSaved);
    });
}

//==================================================================================================
juce::File AmalgoraProcessor::getPresetFolder()
{
    const auto productFolder = AppDataFolder::productFolder();

    if (productFolder == juce::File())
        return {};

    return productFolder.getChildFile ("Presets");
}

void AmalgoraProcessor::saveUserDefaultPreset()
{
    const auto folder = getPresetFolder();

    if (folder == juce::File())
        return;

    auto state = parameters.copyState();
    // Unlike a preset saved through the chooser, the user default also keeps the editor settings.
    // They go into a copy of the state, so the live tree is not altered.
    writeEditorSettings (state);
    writeMutes (state);

    if (auto xml = StateTrees::createXml (state))
    {
        folder.createDirectory();
        writePresetXml (*xml, folder.getChildFile (userDefaultFileName), false);
    }
}

void AmalgoraProcessor::loadUserDefaultAtStartup()
{
    const auto folder = getPresetFolder();

    if (folder == juce::File())
        return;

    folder.createDirectory();
    const auto target = folder.getChildFile (userDefaultFileName);

    if (! target.existsAsFile())
    {
        // Without a user default, the current state is written as one and nothing needs loading.
        saveUserDefaultPreset();
        return;
    }

    auto tree = StateTrees::parameterTreeFromXml (StateTrees::parsePresetFile (target));

    // An unreadable file is neither applied nor overwritten; the current values stay.
    if (! tree.isValid())
        return;

    // The settings must be read before removeEditorSettings takes them out of the tree that
    // becomes the live state.
    readEditorSettings (tree);
    readMutes (tree);
    removeEditorSettings (tree);
    applyLoadedPreset (*this, tree);
}

bool AmalgoraProcessor::loadPresetFile (const juce::File& file)
{
    auto tree = StateTrees::parameterTreeFromXml (StateTrees::parsePresetFile (file));

    // Returns before anything is changed, which the failure message promises the user.
    if (! tree.isValid())
        return false;

    // The editor settings are dropped without being read, so loading a preset leaves the editor as
    // it is.
    removeEditorSettings (tree);
    readMutes (tree);
    applyLoadedPreset (*this, tree);

    // Taken only after applyLoadedPreset has released abLock: the spin lock is not reentrant, so
    // holding it across that call would deadlock. The loaded tree then becomes the content of the
    // active A/B slot.
    const juce::SpinLock::ScopedLockType lock (abLock);
    (activeAbSlot.load() ? abSlotB : abSlotA) = tree;
    return true;
}

juce::XmlElement AmalgoraProcessor::createPresetXml()
{
    auto state = parameters.copyState();
    removeEditorSettings (state);
    writeMutes (state);

    if (auto xml = StateTrees::createXml (state))
        return *xml;

    // If no XML can be made from the state, callers still get a valid element, with the parameter
    // tag but no content.
    return juce::XmlElement (StateTrees::parametersType);
}

void AmalgoraProcessor::savePresetWithChooser()
{
    // The file receives the sound of the moment the button was pressed.
    auto xml = std::make_shared<juce::XmlElement> (createPresetXml());

    const auto folder = getPresetFolder();

    if (folder != juce::File())
        folder.createDirectory();

    auto chooser = std::make_shared<juce::FileChooser> ("Save Preset", folder, juce::String ("*") + presetFileExtension);
    const auto flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles;

    // Capturing chooser keeps it alive while its dialog is open. The callback can run after the
    // processor is gone, so it touches the processor only behind the alive check; writing the file
    // needs just the captured XML and still completes.
    chooser->launchAsync (flags, [this, chooser, xml, alive = aliveFlag] (const juce::FileChooser& finished)
    {
        const auto chosen = finished.getResult();

        // The chooser is released once its own completion has returned.
        juce::MessageManager::callAsync ([chooser] {});

        if (chosen == juce::File())
            return;

        savePresetToChosenFile (xml, chosen, [this, alive]
        {
            if (alive->load())
                presetListChanged.store (true);
        });
    });
}

void AmalgoraProcessor::loadPresetWithChooser()
{
    auto start = getPresetFolder();

    // Covers both an empty path and a Presets folder that does not exist yet; loading does not
    // create it.
    if (! start.isDirectory())
        start = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);

    auto chooser = std::make_shared<juce::FileChooser> ("Load Preset", start, juce::String ("*") + presetFileExtension);
    const auto flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

    chooser->launchAsync (flags, [this, chooser, alive = aliveFlag] (const juce::FileChooser& finished)
    {
        const auto chosen = finished.getResult();
        juce::MessageManager::callAsync ([chooser] {});

        // The order of the tests matters: alive comes first because loadPresetFile uses the
        // processor, and a cancelled dialog stops before the load, so it shows no failure message.
        if (alive->load() && chosen != juce::File() && ! loadPresetFile (chosen))
            showPresetLoadFailedMessage (chosen);
    });
}
