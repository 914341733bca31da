// "GLM 3D Strike Line Settings": width, speed, repeat and height of the strike lines drawn while the
// camera is tilted, their blending and animation, and "Restore defaults".
#pragma once

#include <QWidget>

class QCheckBox;
class QPushButton;
class QSlider;

class TFrmGLMTiltStrikes : public QWidget {
public:
    explicit TFrmGLMTiltStrikes(QWidget *parent = nullptr);
    ~TFrmGLMTiltStrikes() override;

    QSlider *sTrackBar1, *sTrackBar2, *sTrackBar3, *sTrackBar4; // width, speed, repeat, height
    QCheckBox *sCheckBox1, *sCheckBox2, *sCheckBox3, *sCheckBox7;
    QPushButton *sButton1;

    void FormShow();
    void sCheckBox3Click();
    void sTrackBarChange(int bar); // 1 .. 4
    void sButton1Click();

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool filling_ = false;
};

TFrmGLMTiltStrikes *FrmGLMTiltStrikes();
TFrmGLMTiltStrikes *FrmGLMTiltStrikesIfCreated();
