#pragma once

#include "PictureChooser.h"

#include <QDialog>

#include <array>

class Balloon;
class IniFile;
struct SettingKey;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The administrator's preferences dialog. There is no OK or Cancel: every change is stored
// the moment a box is left, a check box clicked or a picture chosen, and reported by a
// signal for the values the program holds in memory, once it is stored. A change that cannot
// be stored is refused with a balloon, and the control shows the value still in force.
// "Επιστροφή" (and a close request or Escape, which do the same) hides the dialog and reports
// `returned`, unless a balloon about a change not stored is still on screen.
// Built afresh for every opening; the constructor loads the settings.
class PreferencesDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int FieldCount = 3;
    static constexpr int OptionCount = 6;

    explicit PreferencesDialog(IniFile &settings, QWidget *parent = nullptr);
    ~PreferencesDialog() override;

    // Replaces Qt's file dialog behind "Αναζήτηση".
    void setPictureChooser(PictureChooser chooser);


public Q_SLOTS:
    void onReturnClicked();
    void onBrowseClicked();
    void onOptionClicked(int index, int value);
    // Any other way out (Escape, the window's close button) leaves as "Επιστροφή" does.
    void reject() override;

Q_SIGNALS:
    void adminUserNameChanged(const QString &name);
    void adminPasswordChanged(const QString &password);
    void imagePathChanged(const QString &path);
    // The administrator leaves: the lock window is to come back with empty fields.
    void returned();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void placeMinutesBox();
    void load();
    void storeField(int index);
    void storeMinutes();
    void setMinutesText(const QString &text);
    void loadCheckBox(int index);
    // Stores a changed value; false, with a balloon at the control, when the code page cannot
    // hold the text or the file could not be written. Nothing is stored then.
    bool store(QWidget &control, const SettingKey &key, const QString &value);
    void showNotStored(QWidget &control, const QString &message);

    IniFile &m_settings;
    PictureChooser m_chooser;

    std::array<QLabel *, FieldCount> m_fieldLabels{};
    std::array<QLineEdit *, FieldCount> m_fields{};
    std::array<QCheckBox *, OptionCount> m_optionChecks{};
    QLineEdit *m_minutesField = nullptr;
    QPushButton *m_returnButton = nullptr;
    QPushButton *m_browseButton = nullptr;
    QGroupBox *m_blockedKeysFrame = nullptr;
    QGroupBox *m_idleActionsFrame = nullptr;
    QLabel *m_backgroundImage = nullptr;
    Balloon *m_balloon = nullptr;
    bool m_holdReturn = false; // the balloon on screen tells of a change not stored
};
