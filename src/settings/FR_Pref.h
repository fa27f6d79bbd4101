#pragma once

#include "PictureChooser.h"

#include <QDialog>

#include <array>

class Balloon;
class FR_kentrikh;
class IniFile;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
struct ProgramState;

// The administrator's preferences dialog. There is no OK or Cancel: every change is stored
// the moment a box is left, a check box clicked or a picture chosen. "Επιστροφή" (and a
// close request or Escape, which do the same) gives the screen back to the lock window.
// Built afresh for every opening; the constructor loads the settings.
class FR_Pref : public QDialog
{
    Q_OBJECT

public:
    static constexpr int TextCount = 3;
    static constexpr int CheckCount = 6;

    FR_Pref(ProgramState &state, FR_kentrikh &lockWindow, const IniFile &settings,
            QWidget *parent = nullptr);
    ~FR_Pref() override;

    // Replaces Qt's file dialog behind "Αναζήτηση".
    void setPictureChooser(PictureChooser chooser);

    QLineEdit *Text1(int index) const { return m_text1.at(index); }
    QLineEdit *Text2() const { return m_text2; }
    QCheckBox *SSCheck1(int index) const { return m_check.at(index); }
    QLabel *Label1(int index) const { return m_label1.at(index); }
    QPushButton *Command1() const { return m_command1; }
    QPushButton *Command2() const { return m_command2; }
    QGroupBox *SSFrame1() const { return m_frame1; }
    QGroupBox *SSFrame2() const { return m_frame2; }
    QLabel *Image1() const { return m_image1; }
    Balloon *Bal1() const { return m_balloon; }

public Q_SLOTS:
    void Command1_Click();
    void Command2_Click();
    void SSCheck1_Click(int index, int value);
    // Any other way out (Escape, the window's close button) leaves as "Επιστροφή" does.
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void placeMinutesBox();
    void Form_Load();
    void Text1_GotFocus(int index);
    void Text1_LostFocus(int index);
    void Text2_LostFocus();
    // Returns true when the key is swallowed; keyAscii may be changed.
    bool Form_KeyPress(int &keyAscii);
    void setMinutesText(const QString &text);
    void loadCheckBox(int index);

    ProgramState &m_state;
    FR_kentrikh &m_lockWindow;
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
