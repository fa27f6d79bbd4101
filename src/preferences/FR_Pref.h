#pragma once

#include "PictureChooser.h"

#include <QDialog>

#include <array>

class Balloon;
class IniFile;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The administrator's preferences dialog. There is no OK or Cancel: every change is stored
// the moment a box is left, a check box clicked or a picture chosen, and reported by a
// signal for the values the program holds in memory. "Επιστροφή" (and a close request or
// Escape, which do the same) hides the dialog and reports `returned`.
// Built afresh for every opening; the constructor loads the settings.
class FR_Pref : public QDialog
{
    Q_OBJECT

public:
    static constexpr int TextCount = 3;
    static constexpr int CheckCount = 6;

    explicit FR_Pref(const IniFile &settings, QWidget *parent = nullptr);
    ~FR_Pref() override;

    // Replaces Qt's file dialog behind "Αναζήτηση".
    void setPictureChooser(PictureChooser chooser);


public Q_SLOTS:
    void Command1_Click();
    void Command2_Click();
    void SSCheck1_Click(int index, int value);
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
    void Form_Load();
    void Text1_LostFocus(int index);
    void Text2_LostFocus();
    void setMinutesText(const QString &text);
    void loadCheckBox(int index);

    const IniFile &m_settings;
    PictureChooser m_chooser;

    std::array<QLabel *, TextCount> m_label1{};
    std::array<QLineEdit *, TextCount> m_text1{};
    std::array<QCheckBox *, CheckCount> m_check{};
    QLineEdit *m_text2 = nullptr;
    QPushButton *m_command1 = nullptr;
    QPushButton *m_command2 = nullptr;
    QGroupBox *m_frame1 = nullptr;
    QGroupBox *m_frame2 = nullptr;
    QLabel *m_image1 = nullptr;
    Balloon *m_balloon = nullptr;
};
