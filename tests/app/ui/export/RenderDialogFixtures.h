/*
 * Builds clip records in memory and operates a dialog through widgets looked up by object name.
 * Tests derive from the fixture, which empties the settings store around each of them, and pass
 * their dialog to its static helpers. The choosing and typing helpers all go through the same
 * checked lookup, so a renamed widget shows up as a test failure carrying its name.
 */
#pragma once
// Helpers shared by the render settings dialog tests: small clip records, a
// fixture with a clean settings store, and lookups of the dialog's widgets.
// GUI thread only.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QSettings>
#include <QStringList>
#include <QWidget>

#include <string>
#include <vector>

#include "app/export/model/RenderTaskSettings.h"

namespace korvane::test {

inline RenderTaskSettings renderClip(const std::string& name, int width = 1920, int height = 1080,
                                     float fps = 24.0f)
{
    RenderTaskSettings r;
    r.filePath = "/clips/" + name + ".krvc";
    r.fileName = name + ".krvc";
    r.sourceWidth = width;
    r.sourceHeight = height;
    r.uiParams.fps = fps;
    // Source and chosen rate start equal, so a test that needs them to differ must change one
    // afterwards.
    r.sourceFps = fps;
    return r;
}

inline std::vector<RenderTaskSettings> renderClips(int count)
{
    std::vector<RenderTaskSettings> records;
    // Numbering starts at 0: a count of 2 gives clip0.krvc and clip1.krvc, and 0 gives an empty
    // list.
    for (int i = 0; i < count; ++i)
        records.push_back(renderClip("clip" + std::to_string(i)));
    return records;
}

class RenderDialogTest : public ::testing::Test {
protected:
    // A fixture that overrides this must call it, or values saved by an earlier test remain.
    void SetUp() override { QSettings().clear(); }
    void TearDown() override { QSettings().clear(); }

    template <typename T>
    static T* child(QWidget* dialog, const char* name)
    {
        T* found = dialog->findChild<T*>(QLatin1String(name));
        // ASSERT_NE cannot be used in a function that returns a value, so a miss is recorded and
        // null is returned.
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static QStringList comboTexts(QComboBox* combo)
    {
        QStringList texts;
        for (int i = 0; i < combo->count(); ++i)
            texts << combo->itemText(i);
        return texts;
    }
    static void choose(QWidget* dialog, const char* comboName, const QString& label)
    {
        auto* combo = child<QComboBox>(dialog, comboName);
        const int index = combo->findText(label);
        // findText gives -1 for an unknown label. The assertion leaves only this helper; the
        // calling test continues.
        ASSERT_GE(index, 0) << comboName << " has no " << label.toStdString();
        combo->setCurrentIndex(index);
    }
    static void chooseFormat(QWidget* dialog, const QString& label) { choose(dialog, "formatCombo", label); }

    // Replaces the name field's text as typing does (textEdited fires).
    static void typeName(QWidget* dialog, const QString& text)
    {
        auto* edit = child<QLineEdit>(dialog, "filenameCardEdit");
        // With everything selected, the insert or delete replaces the whole text; setText would
        // not emit textEdited.
        edit->selectAll();
        if (text.isEmpty())
            edit->del();
        else
            edit->insert(text);
    }
};

} // namespace korvane::test
