/*
 * Checks how presets reach the disk and come back: the files written when a processor is
 * constructed, the user default read at start-up, saving under a chosen name, and loading into the
 * active slot. The tests work on real files below a test home and provoke failures with unwritable
 * folders, size limits, symbolic links and file modes. Constructing a processor already reads and
 * writes preset files, so files and environment have to be in place before it. Several tests end
 * one processor's scope and build another, so that only the files carry state across.
 */
#include "ProcessorTestSupport.h"

#include "processor/FactoryPresets.h"
#include "processor/PresetFiles.h"

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

using namespace ProcessorTest;

namespace
{
// Points the application-data folder somewhere else for the life of the object.
class ScopedConfigHome
{
public:
    // The variable belongs to the whole process and is read when a processor looks for its folder,
    // so this object must be created before that processor. The last argument of 1 replaces the
    // value already set.
    explicit ScopedConfigHome (const juce::String& path)
    {
        ::setenv ("XDG_CONFIG_HOME", path.toRawUTF8(), 1);
    }

    // Goes back to the test home's folder, not to whatever the variable held before, so nested
    // objects would not restore each other's paths.
    ~ScopedConfigHome()
    {
        ::setenv ("XDG_CONFIG_HOME", TestHome::appDataFolder().getFullPathName().toRawUTF8(), 1);
    }
};

// Sets the process-wide file creation mask and puts the previous one back at the end of the scope.
// The umask call returns the old mask while setting the new one, which is why one member is
// enough.
class ScopedUmask
{
public:
    explicit ScopedUmask (mode_t mask) : old (::umask (mask)) {}
    ~ScopedUmask() { ::umask (old); }

private:
    mode_t old;
};

// Both arguments are inserted as they are, without escaping, so the caller passes finished XML and
// can also pass deliberately bad values.
juce::String presetText (const juce::String& rootAttributes, const juce::String& children)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Parameters " + rootAttributes + ">" + children + "</Parameters>";
}

// Adds nothing to the fixture; it gives the tests below their suite name.
class PresetFiles : public FreshUserFolder {};
} // namespace

TEST_F (PresetFiles, FirstInstanceWritesTheUserDefaultAndTheFactoryFileInTheDefaultTextFormat)
{
    {
        AmalgoraProcessor processor;
        // Changed after construction and not saved. The file must therefore still show a scale of
        // 100, not 130.
        processor.editorScale.store (130);
        processor.muteHyst.store (true);
    }

    ASSERT_TRUE (userDefaultFile().existsAsFile());
    const auto text = userDefaultFile().loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Parameters "));
    EXPECT_TRUE (text.contains ("\r\n  <PARAM id=\"inputTrim\" value=\"0.0\"/>\r\n"));
    // With each CR LF pair removed, a remaining line feed would be one written without its
    // carriage return.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    // Parsing the text and writing it again must give identical text, which covers indentation,
    // attribute order and line ends at once.
    EXPECT_EQ (text, xml->toString()) << "byte for byte JUCE's default text format";
    EXPECT_EQ (xml->getNumChildElements(), 54);
    EXPECT_EQ (xml->getIntAttribute ("editorScale"), 100) << "written at construction, before any change";
    EXPECT_TRUE (xml->hasAttribute ("muteDryWet"));
    EXPECT_TRUE (xml->hasAttribute ("proWarningShown"));

    ASSERT_TRUE (vocalChainFile().existsAsFile());
    const auto vocal = juce::parseXML (vocalChainFile());
    ASSERT_NE (vocal, nullptr);
    // The editor's scale is a user setting, so the user default holds it and the factory preset
    // does not.
    EXPECT_FALSE (vocal->hasAttribute ("editorScale"));
    EXPECT_EQ (vocalChainFile().loadFileAsString(), vocal->toString());

    // Finds the child whose id attribute matches and reads its value. The lookup result is used
    // without a check, so the id has to be in the file.
    const auto valueOf = [&vocal] (const char* id)
    {
        return vocal->getChildByAttribute ("id", id)->getDoubleAttribute ("value");
    };

    EXPECT_DOUBLE_EQ (valueOf ("tubeDrive"), 12.0);
    EXPECT_DOUBLE_EQ (valueOf ("analogClipCeil"), 92.0);
    EXPECT_DOUBLE_EQ (valueOf ("tubeBypass"), 0.0);
    EXPECT_DOUBLE_EQ (valueOf ("modelMode"), 6.0);
    EXPECT_DOUBLE_EQ (valueOf ("oversample"), 1.0);
    EXPECT_DOUBLE_EQ (valueOf ("hysteresisBloom"), 0.0);
}

TEST_F (PresetFiles, TheUserDefaultAppliesAtStartUpAndIsRecreatedWhenDeleted)
{
    {
        // Ends before the next processor is built, so the values found there can have come only
        // from the saved file.
        AmalgoraProcessor processor;
        setPlain (processor, "tubeDrive", 77.0f);
        processor.editorScale.store (125);
        processor.showValues.store (true);
        processor.muteClipSym.store (true);
        processor.saveUserDefaultPreset();
    }

    {
        AmalgoraProcessor processor;
        EXPECT_FLOAT_EQ (plain (processor, "tubeDrive"), 77.0f);
        EXPECT_EQ (processor.editorScale.load(), 125);
        EXPECT_TRUE (processor.showValues.load());
        EXPECT_TRUE (processor.muteClipSym.load());

        // The slots are read under their lock, which is held until the end of the block.
        const juce::SpinLock::ScopedLockType lock (processor.abLock);
        EXPECT_FALSE (processor.abSlotA.isValid()) << "the start-up load stores nothing into a slot";
    }

    // With the file gone, the next processor falls back to the parameter's default of 50 and
    // writes a new file with that value, not with the 77 saved earlier.
    ASSERT_TRUE (userDefaultFile().deleteFile());

    {
        AmalgoraProcessor processor;
        EXPECT_FLOAT_EQ (plain (processor, "tubeDrive"), 50.0f);
    }

    ASSERT_TRUE (userDefaultFile().existsAsFile());
    EXPECT_DOUBLE_EQ (juce::parseXML (userDefaultFile())->getChildByAttribute ("id", "tubeDrive")->getDoubleAttribute ("value"),
                      50.0);
}

TEST_F (PresetFiles, AMalformedUserDefaultGivesDefinedValuesAndIsNeverOverwritten)
{
    // A file content with the values the processor must hold after starting from it.
    struct Case
    {
        const char* what;
        juce::String content;
        float tubeDrive, inputTrim, modelMode;
        int editorScale;
    };

    // Values that are numbers but out of range go to the nearest limit: a scale of 9999 becomes
    // 150, an input trim of -1e9 becomes -24 and a model mode of -2 becomes 0. Text that is not a
    // complete finite number, such as "nan", "1e" or "1-2", gives the default instead, so "1e"
    // must not be read as 1. The root's name is accepted in lower case, while another name
    // discards the whole content.
    const Case cases[] = {
        { "not XML", "this is not a preset", 50.0f, 0.0f, 6.0f, 100 },
        { "another root", presetText ("", "").replace ("Parameters", "Other"), 50.0f, 0.0f, 6.0f, 100 },
        { "bad values", presetText ("editorScale=\"9999\" muteLfo=\"1\"",
                                    "<PARAM id=\"tubeDrive\" value=\"nan\"/><PARAM id=\"inputTrim\" value=\"-1e9\"/>"
                                    "<PARAM id=\"modelMode\" value=\"-2\"/>"),
          50.0f, -24.0f, 0.0f, 150 },
        { "lower-case root", presetText ("", "<PARAM id=\"tubeDrive\" value=\"12\"/>").replace ("Parameters", "parameters"),
          12.0f, 0.0f, 6.0f, 100 },
        { "text that only starts like a number",
          presetText ("editorScale=\"1e\"", "<PARAM id=\"tubeDrive\" value=\"1e\"/><PARAM id=\"inputTrim\" value=\"+-3\"/>"
                                             "<PARAM id=\"modelMode\" value=\"1-2\"/>"),
          50.0f, 0.0f, 6.0f, 100 },
        { "numbers without digits", presetText ("editorScale=\"e5\"", "<PARAM id=\"tubeDrive\" value=\".\"/>"),
          50.0f, 0.0f, 6.0f, 100 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts from an empty home, and the malformed file has to exist before the
        // processor is built; otherwise the processor would write its own default there.
        TestHome::wipe();
        presetFolder().createDirectory();
        ASSERT_TRUE (userDefaultFile().replaceWithText (c.content, false, false, "\n"));

        AmalgoraProcessor processor;
        EXPECT_FLOAT_EQ (plain (processor, "tubeDrive"), c.tubeDrive);
        EXPECT_FLOAT_EQ (plain (processor, "inputTrim"), c.inputTrim);
        EXPECT_FLOAT_EQ (plain (processor, "modelMode"), c.modelMode);
        EXPECT_EQ (processor.editorScale.load(), c.editorScale);
        // The processor may replace a missing file but not an unreadable one, so the user's text
        // is still there to be repaired.
        EXPECT_EQ (userDefaultFile().loadFileAsString(), c.content);

        // Whatever root the file had, the saved state carries the regular name. This matters most
        // for the lower-case case, whose content was accepted.
        const auto saved = xmlOfState (saveState (processor));
        ASSERT_NE (saved, nullptr);
        EXPECT_TRUE (saved->hasTagName ("Parameters"));
    }
}

TEST_F (PresetFiles, AnUnwritableFolderIsHandledWithoutACrash)
{
    {
        // A folder where even the super-user cannot create anything.
        ScopedConfigHome home ("/proc/self/fdinfo");
        // Neither construction nor an explicit save can write here. The processor still has to
        // come up with its defaults, and the save has to return normally.
        AmalgoraProcessor processor;
        EXPECT_FLOAT_EQ (plain (processor, "tubeDrive"), 50.0f);
        processor.saveUserDefaultPreset();
    }

    {
        // The user default's name taken by a folder, the factory file's folder by a file.
        presetFolder().getChildFile ("User Default.orvp").createDirectory();
        presetFolder().getChildFile ("Vocal").replaceWithText ("not a folder");
        AmalgoraProcessor processor;
        // Whatever occupies a needed name is left as it is: the folder is not replaced by a file,
        // nor the file by a folder.
        EXPECT_TRUE (userDefaultFile().isDirectory());
        EXPECT_TRUE (presetFolder().getChildFile ("Vocal").existsAsFile());
    }

    {
        // No usable application-data folder at all: nothing is written anywhere.
        ScopedConfigHome home ("/");
        // An empty File stands for "no preset folder".
        EXPECT_EQ (AmalgoraProcessor::getPresetFolder(), juce::File());
        AmalgoraProcessor processor;
        EXPECT_FALSE (juce::File ("/Orvelle").exists());
    }
}

TEST_F (PresetFiles, ChosenNamesAreCleanedAndKeptInsideTheChosenFolder)
{
    // Not created on disk, because the target is worked out from the name alone.
    const auto folder = presetFolder().getChildFile ("Mine");

    // Trailing dots and spaces and the extension are removed for as long as there are any, then
    // one extension is added. "Warm.orvp .orvp" loses its extension, then the space, then the
    // second extension, which leaves "Warm" and gives "Warm.orvp". Leading spaces and foreign
    // extensions such as ".txt" belong to the name and stay. Names with nothing left, such as
    // ".orvp", give no target.
    const std::pair<const char*, const char*> cases[] = {
        { "Warm", "Warm.orvp" },
        { "Warm.orvp", "Warm.orvp" },
        { "Warm.ORVP", "Warm.orvp" },
        { "Warm.OrVp", "Warm.orvp" },
        { "Warm. . ", "Warm.orvp" },
        { "Warm.orvp.", "Warm.orvp" },
        { "Warm.orvp .orvp", "Warm.orvp" },
        { "Bass.txt", "Bass.txt.orvp" },
        { "  Lead v1.2", "  Lead v1.2.orvp" },
        { "Thick & Dark", "Thick & Dark.orvp" },
        { " . . .", "" },
        { "...", "" },
        { ".orvp", "" },
        { " .orvp", "" },
    };

    for (const auto& [chosen, expected] : cases)
    {
        SCOPED_TRACE (chosen);
        const auto target = presetTargetForChosenFile (folder.getChildFile (chosen));

        if (juce::String (expected).isEmpty())
        {
            EXPECT_EQ (target, juce::File());
        }
        else
        {
            EXPECT_EQ (target.getFileName(), expected);
            EXPECT_EQ (target.getParentDirectory(), folder);
        }
    }

    // Only the end of a name is trimmed; the leading spaces and the dot in the middle stay.
    EXPECT_EQ (sanitisePresetName ("  a. b . "), "  a. b");
    EXPECT_EQ (sanitisePresetName (". ."), "");
}

TEST_F (PresetFiles, SavingWritesIntoTheChosenSubFolderAndReportsFailure)
{
    AmalgoraProcessor processor;
    setPlain (processor, "tubeDrive", 61.0f);
    processor.muteBloom.store (true);
    processor.editorScale.store (140);
    // The one XML is used for all saves in this test, so each written file can be compared with
    // the same text.
    const auto xml = processor.createPresetXml();
    EXPECT_FALSE (xml.hasAttribute ("editorScale"));

    const auto sub = presetFolder().getChildFile ("Drums");
    sub.createDirectory();
    // Receives the file really written, whose name can differ from the chosen one.
    juce::File target;
    EXPECT_EQ (savePresetAs (xml, sub.getChildFile ("Kick."), target), PresetSaveResult::saved);
    EXPECT_EQ (target, sub.getChildFile ("Kick.orvp"));
    EXPECT_EQ (target.loadFileAsString(), xml.toString());

    // A refused name must not create a file either, so "Kick.orvp" remains the only one in the
    // folder.
    EXPECT_EQ (savePresetAs (xml, sub.getChildFile (" . "), target), PresetSaveResult::invalidName);
    EXPECT_EQ (sub.getNumberOfChildFiles (juce::File::findFiles), 1);

    // Names are limited in characters, whatever their bytes; the longest one fits a file name.
    const auto longest = juce::String::repeatedString (juce::CharPointer_UTF8 ("\xf0\x9f\x8e\xb9"), maxPresetNameLength);
    // The extra "x" makes the name one character too long; the extension is not counted. The
    // target, which still held an earlier path, has to be emptied.
    EXPECT_EQ (savePresetAs (xml, sub.getChildFile (longest + "x.orvp"), target), PresetSaveResult::nameTooLong);
    EXPECT_EQ (target, juce::File());
    EXPECT_EQ (sub.getNumberOfChildFiles (juce::File::findFiles), 1);
    EXPECT_EQ (savePresetAs (xml, sub.getChildFile (longest), target), PresetSaveResult::saved);
    EXPECT_EQ (target.getFileName(), longest + ".orvp");
    EXPECT_TRUE (target.deleteFile());

    // A folder that already has the target's name cannot be replaced by a file, and the second
    // path lies where no file can be created. Both are reported as failed writes, since the names
    // themselves are acceptable.
    sub.getChildFile ("Snare.orvp").createDirectory();
    EXPECT_EQ (savePresetAs (xml, sub.getChildFile ("Snare"), target), PresetSaveResult::writeFailed);
    EXPECT_EQ (savePresetAs (xml, juce::File ("/proc/self/fdinfo/x"), target), PresetSaveResult::writeFailed);

    // What was saved loads back, values and mutes.
    AmalgoraProcessor other;
    ASSERT_TRUE (other.loadPresetFile (sub.getChildFile ("Kick.orvp")));
    EXPECT_FLOAT_EQ (plain (other, "tubeDrive"), 61.0f);
    EXPECT_TRUE (other.muteBloom.load());
    // The scale of 140 set on the first processor did not travel with the preset.
    EXPECT_EQ (other.editorScale.load(), 100);
}

TEST_F (PresetFiles, ASaveThatFailsHalfWayLeavesTheOldFileIntact)
{
    AmalgoraProcessor processor;
    const auto folder = presetFolder().getChildFile ("Mine");
    folder.createDirectory();
    const auto target = folder.getChildFile ("Warm.orvp");

    setPlain (processor, "tubeDrive", 61.0f);
    juce::File written;
    ASSERT_EQ (savePresetAs (processor.createPresetXml(), target, written), PresetSaveResult::saved);
    // The exact old text, against which the target is compared after each failed save.
    const auto old = target.loadFileAsString();

    setPlain (processor, "tubeDrive", 12.0f);
    const auto xml = processor.createPresetXml();
    // Counted in bytes of UTF-8, because the limit applies to the bytes in the file and not to
    // characters.
    const auto size = (rlim_t) xml.toString().getNumBytesAsUTF8();

    // Nothing written, cut in the middle, one byte short.
    for (const rlim_t room : { (rlim_t) 0, size / 2, size - 1 })
    {
        SCOPED_TRACE ("room for " + juce::String ((juce::int64) room) + " of " + juce::String ((juce::int64) size) + " bytes");
        // Declared outside the inner scope, so that the limit is lifted again before the result
        // and the files are examined.
        PresetSaveResult result;

        {
            ScopedFileSizeLimit fullDisk (room);
            result = savePresetAs (xml, target, written);
        }

        EXPECT_EQ (result, PresetSaveResult::writeFailed);
        EXPECT_EQ (target.loadFileAsString(), old);
        // The target is the only file allowed in the folder, so any partly written helper file
        // would raise the count to 2.
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1) << "a temporary file was left behind";
    }

    // The same save succeeds once there is room, so the failed attempts have left nothing behind
    // that blocks it.
    EXPECT_EQ (savePresetAs (xml, target, written), PresetSaveResult::saved);
    EXPECT_EQ (target.loadFileAsString(), xml.toString());
}

TEST_F (PresetFiles, ASaveOverALinkWritesTheFileTheLinkLeadsTo)
{
    AmalgoraProcessor processor;
    const auto mine = presetFolder().getChildFile ("Mine");
    const auto elsewhere = TestHome::folder().getChildFile ("Synced");
    mine.createDirectory();
    const auto kept = elsewhere.getChildFile ("Warm.orvp");

    // 83 three-byte characters, one more byte and the extension: a name of exactly 255 bytes.
    juce::String longestName;

    for (int k = 0; k < 83; ++k)
        longestName += juce::String (juce::CharPointer_UTF8 ("\xe3\x83\x97"));

    // The sum is 83 * 3 + 1 + 5 = 255 bytes, the usual limit for one file name on Linux. A
    // temporary file named by lengthening this name could not be created, so the save must not
    // depend on that.
    const auto longKept = elsewhere.getChildFile (longestName + "W.orvp");
    ASSERT_EQ (longKept.getFileName().getNumBytesAsUTF8(), (size_t) 255);

    struct Case
    {
        const char* name;
        juce::File leadsTo;     // the file the link's text names
        juce::String linkText;  // what the link in the preset folder holds
        bool leadsToKept;       // false: the link leads nowhere and the name becomes a file of its own
    };

    // The link's text can be absolute, relative to the folder that holds the link, or the path of
    // another link. In "link to nothing" the text names a missing file, and the kept file is there
    // only to show that it is not touched.
    const Case cases[] {
        { "absolute link", kept, kept.getFullPathName(), true },
        { "relative link", kept, kept.getRelativePathFrom (mine), true },
        { "link to a link", kept, mine.getChildFile ("Second.orvp").getFullPathName(), true },
        { "link to nothing", kept, elsewhere.getChildFile ("Gone.orvp").getFullPathName(), false },
        { "link to a file whose name is as long as a name can be", longKept, longKept.getFullPathName(), true },
    };

    setPlain (processor, "tubeDrive", 61.0f);
    const auto xml = processor.createPresetXml();

    for (const auto& linkCase : cases)
    {
        SCOPED_TRACE (linkCase.name);
        elsewhere.deleteRecursively();
        ASSERT_TRUE (elsewhere.createDirectory());
        // Creates the file, since the folder has just been emptied. The word "old" makes an
        // untouched file easy to tell from a saved one.
        ASSERT_TRUE (linkCase.leadsTo.appendText ("old"));
        mine.getChildFile ("Second.orvp").deleteFile();
        // Created in each case, though only "link to a link" passes through it. This keeps the
        // number of entries in the folder the same for the count at the end.
        ASSERT_TRUE (linkCase.leadsTo.createSymbolicLink (mine.getChildFile ("Second.orvp"), true));

        const auto link = mine.getChildFile ("Warm.orvp");
        link.deleteFile();
        // The system call is used directly because the link must hold exactly this text, including
        // a relative path or one that leads nowhere.
        ASSERT_EQ (::symlink (linkCase.linkText.toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
        // The check follows the link, so it is false for a link whose target is missing, although
        // the link itself exists.
        ASSERT_EQ (link.existsAsFile(), linkCase.leadsToKept);

        juce::File written;
        EXPECT_EQ (savePresetAs (xml, link, written), PresetSaveResult::saved);
        EXPECT_EQ (link.loadFileAsString(), xml.toString());
        // A link with a living target survives the save. One that leads nowhere is replaced by a
        // regular file under the same name.
        EXPECT_EQ (link.isSymbolicLink(), linkCase.leadsToKept);
        EXPECT_EQ (linkCase.leadsTo.loadFileAsString(), linkCase.leadsToKept ? xml.toString() : juce::String ("old"));
        // This also shows that a save through the dead link did not create the missing
        // "Gone.orvp".
        EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFiles), 1) << "a temporary file was left behind";
        EXPECT_EQ (mine.getNumberOfChildFiles (juce::File::findFiles), 2) << "a temporary file was left behind";
    }
}

TEST_F (PresetFiles, ASaveKeepsThePermissionsOfTheFileItReplaces)
{
    AmalgoraProcessor processor;
    const auto mine = presetFolder().getChildFile ("Mine");
    const auto elsewhere = TestHome::folder().getChildFile ("Shared");
    mine.createDirectory();
    elsewhere.createDirectory();
    const auto xml = processor.createPresetXml();

    // Follows links and keeps the permission bits together with the set-id and sticky bits. If the
    // file cannot be examined the result is 07777, which none of the expected modes equals, so the
    // comparison fails.
    const auto modeOf = [] (const juce::File& file)
    {
        struct stat info {};
        return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & 07777) : 07777u;
    };

    // Fixes the mask for the whole test, since the mode of a new file depends on it. A file
    // requested with 0666 becomes 0666 & ~022 = 0644.
    const ScopedUmask usualMask (022);

    struct Case
    {
        const char* name;
        mode_t mode;    // of the file replaced
        bool linked;    // the preset's name is a link to the file, which lies elsewhere
    };

    const Case cases[] {
        { "private", 0600, false },
        { "shared with the group", 0664, false },
        { "read-only for the group", 0640, false },
        { "read-only", 0444, false },
        { "private, through a link", 0600, true },
        { "shared with the group, through a link", 0664, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto name = mine.getChildFile ("Warm.orvp");
        // The file that holds the data: behind the link in linked cases, otherwise the preset
        // itself.
        const auto file = c.linked ? elsewhere.getChildFile ("Warm.orvp") : name;
        // The name goes first, so a link left by the previous case is removed before its target.
        name.deleteFile();
        file.deleteFile();
        // The content is written before the mode is set, because 0444 would not let an ordinary
        // user write it afterwards.
        ASSERT_TRUE (file.appendText ("old"));
        // An explicit chmod is not filtered by the mask. The mode 0664 therefore really exists
        // here, while a file newly made under this mask would come out as 0644, so a save that
        // merely creates a fresh file is noticed.
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), c.mode), 0);

        if (c.linked)
        {
            ASSERT_TRUE (file.createSymbolicLink (name, true));
        }

        juce::File written;
        // This has to succeed for the read-only file as well, which keeps its mode of 0444
        // afterwards.
        EXPECT_EQ (savePresetAs (xml, name, written), PresetSaveResult::saved);
        EXPECT_EQ (file.loadFileAsString(), xml.toString());
        EXPECT_EQ (modeOf (file), (unsigned) c.mode);
        EXPECT_EQ (name.isSymbolicLink(), c.linked);
    }

    // A new file takes the usual mode.
    mine.getChildFile ("Warm.orvp").deleteFile();
    juce::File written;
    EXPECT_EQ (savePresetAs (xml, mine.getChildFile ("Warm.orvp"), written), PresetSaveResult::saved);
    EXPECT_EQ (modeOf (mine.getChildFile ("Warm.orvp")), 0644u);
}

TEST_F (PresetFiles, AFailedLoadReportsFailureAndChangesNothing)
{
    AmalgoraProcessor processor;
    setPlain (processor, "tubeDrive", 80.0f);
    processor.muteLfo.store (true);
    // Taken with a changed parameter and a mute switched on, so a load that resets either before
    // it fails would alter the state.
    const auto before = saveState (processor);

    presetFolder().createDirectory();
    // Creates a file with exactly this text in the preset folder and returns it, so the table
    // below can build its files in place.
    const auto write = [] (const char* name, const juce::String& text)
    {
        const auto file = presetFolder().getChildFile (name);
        file.replaceWithText (text, false, false, "\n");
        return file;
    };

    // Opening tags only, 100000 levels deep and about 1.2 million bytes. A parser that goes one
    // call deeper per level could exhaust the stack, so the load has to turn this down without
    // crashing.
    const auto deep = juce::String::repeatedString ("<Parameters>", 100000);

    // In "cut short" the last five characters are dropped, so the text ends in "</Parame" and the
    // root is not closed. Its parameter is complete by then, yet must not be applied.
    const std::pair<const char*, juce::File> cases[] = {
        { "missing", presetFolder().getChildFile ("Nope.orvp") },
        { "a folder", presetFolder() },
        { "empty", write ("Empty.orvp", "") },
        { "not XML", write ("Text.orvp", "hello") },
        { "foreign root", write ("Foreign.orvp", "<Other><PARAM id=\"tubeDrive\" value=\"1\"/></Other>") },
        { "cut short", write ("Cut.orvp", presetText ("", "<PARAM id=\"tubeDrive\" value=\"1\"/>").dropLastCharacters (5)) },
        { "nested beyond reason", write ("Deep.orvp", deep) },
    };

    for (const auto& [what, file] : cases)
    {
        SCOPED_TRACE (what);
        EXPECT_FALSE (processor.loadPresetFile (file));
        EXPECT_EQ (saveState (processor), before);
    }
}

TEST_F (PresetFiles, ALoadIgnoresSettingsClearsMissingMutesAndGoesIntoTheActiveSlot)
{
    presetFolder().createDirectory();
    const auto file = presetFolder().getChildFile ("Loaded.orvp");
    // Each entry stands for one rule: a setting that presets do not control, an unknown attribute,
    // an infinite value, a value above the range, an unknown parameter, and a bypass that
    // contradicts its link and the master.
    file.replaceWithText (presetText ("editorScale=\"80\" muteHyst=\"1\" custom=\"kept\"",
                                      "<PARAM id=\"tubeDrive\" value=\"15\"/>"
                                      "<PARAM id=\"dryWet\" value=\"inf\"/>"
                                      "<PARAM id=\"oversample\" value=\"9\"/>"
                                      "<PARAM id=\"unknown\" value=\"3\"/>"
                                      "<PARAM id=\"bypassLinked\" value=\"1\"/>"
                                      "<PARAM id=\"tubeLink\" value=\"1\"/>"
                                      "<PARAM id=\"tubeBypass\" value=\"0\"/>"));

    AmalgoraProcessor processor;
    // Values that differ from both the file and the defaults, set while slot A is active, so that
    // each later value shows where it came from.
    setPlain (processor, "tubeDrive", 70.0f);
    setPlain (processor, "inputTrim", 4.0f);
    setPlain (processor, "dryWet", 30.0f);
    // Makes slot B active, so the load below has to go there.
    processor.switchAbSlot (true);
    processor.muteLfo.store (true);
    processor.editorScale.store (120);

    ASSERT_TRUE (processor.loadPresetFile (file));
    EXPECT_FLOAT_EQ (plain (processor, "tubeDrive"), 15.0f);
    EXPECT_FLOAT_EQ (plain (processor, "inputTrim"), 0.0f) << "missing from the file: default";
    EXPECT_FLOAT_EQ (plain (processor, "dryWet"), 100.0f) << "not a finite number: default";
    // The stored 9 is brought down to the highest choice, 2.
    EXPECT_FLOAT_EQ (plain (processor, "oversample"), 2.0f);
    EXPECT_TRUE (isOn (processor, "tubeBypass")) << "the link coupling holds after a load";
    EXPECT_TRUE (processor.muteHyst.load());
    // The mute was on before the load and the file does not mention it, so it is switched off and
    // not left as it was. The scale keeps its own 120 although the file says 80.
    EXPECT_FALSE (processor.muteLfo.load());
    EXPECT_EQ (processor.editorScale.load(), 120);

    // Slot B took the preset; slot A kept its own tree.
    processor.switchAbSlot (false);
    EXPECT_FLOAT_EQ (plain (processor, "tubeDrive"), 70.0f);
    processor.switchAbSlot (true);
    EXPECT_FLOAT_EQ (plain (processor, "tubeDrive"), 15.0f);

    const auto saved = xmlOfState (saveState (processor));
    ASSERT_NE (saved, nullptr);
    // An attribute the processor does not know is kept through the load and the slot changes and
    // ends up in the saved state.
    EXPECT_EQ (saved->getStringAttribute ("custom"), "kept");
}

TEST_F (PresetFiles, TheFactoryFileIsRewrittenOnlyWhenMissing)
{
    { AmalgoraProcessor first; }

    // The first processor has written the file and is gone. The edited value of 99 then marks the
    // file as changed by the user, and the second processor must leave it so.
    ASSERT_TRUE (vocalChainFile().replaceWithText (presetText ("", "<PARAM id=\"tubeDrive\" value=\"99\"/>")));
    const auto edited = vocalChainFile().loadFileAsString();
    { AmalgoraProcessor second; }
    EXPECT_EQ (vocalChainFile().loadFileAsString(), edited);

    ASSERT_TRUE (vocalChainFile().deleteFile());
    // Stays alive to the end, since it both recreates the deleted file and loads it.
    AmalgoraProcessor third;
    ASSERT_TRUE (vocalChainFile().existsAsFile());

    // Moved away from the file's values of 6 and 1, so that the checks below prove that the load
    // sets these two as well.
    setPlain (third, "modelMode", 2.0f);
    setPlain (third, "oversample", 2.0f);
    ASSERT_TRUE (third.loadPresetFile (vocalChainFile()));
    EXPECT_FLOAT_EQ (plain (third, "modelMode"), 6.0f);
    EXPECT_FLOAT_EQ (plain (third, "oversample"), 1.0f);
    EXPECT_FLOAT_EQ (plain (third, "tubeDrive"), 12.0f);
    EXPECT_FALSE (isOn (third, "tubeBypass"));
}
