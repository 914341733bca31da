// The about box: the program's version and the links to the product's web site and its forum.
#pragma once

#include <QWidget>

class QLabel;

class TFrmAbout : public QWidget {
public:
    explicit TFrmAbout(QWidget *parent = nullptr);

    QLabel *VersionLabel() const { return version_; }
    // The two links: the site of the configuration and its "/forum" page.
    static QString WebSiteAddress();
    static QString ForumAddress();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QLabel *version_;
};

// The window, created on first use and kept.
TFrmAbout *FrmAbout();
