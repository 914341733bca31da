/*
 * Builds the about window, fills in its version text whenever it is shown, and opens the product's
 * site or forum from its buttons.
 */
#include "shell/about.h"

#include "core/globals_files.h"
#include "core/settings.h"
#include "shell/map_chrome.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// An installed ChromeDialogs hook takes the address in place of the desktop's browser.
void OpenAddress(const QString &url) {
    if (shell::ChromeDialogs.OpenURL)
        shell::ChromeDialogs.OpenURL(url);
    else
        QDesktopServices::openUrl(QUrl(url));
}

} // namespace

TFrmAbout::TFrmAbout(QWidget *parent) : QWidget(parent, Qt::Dialog) {
    setObjectName("FrmAbout");
    setWindowTitle("About VIZ4");
    auto *layout = new QVBoxLayout(this);
    auto *name = new QLabel("VIZ4", this);
    QFont big = name->font();
    big.setPointSize(big.pointSize() * 2);
    big.setBold(true);
    name->setFont(big);
    layout->addWidget(name);
    version_ = new QLabel(this);
    version_->setObjectName("VersionLabel");
    layout->addWidget(version_);
    auto *row = new QHBoxLayout;
    auto *site = new QPushButton("VIZ4 Website", this);
    site->setObjectName("WebsiteButton");
    auto *forum = new QPushButton("VIZ4 Product Forum", this);
    forum->setObjectName("ForumButton");
    auto *close = new QPushButton("Close", this);
    close->setObjectName("CloseButton");
    row->addWidget(site);
    row->addWidget(forum);
    row->addStretch(1);
    row->addWidget(close);
    layout->addLayout(row);
    // The address is built at the click, so a site changed in the configuration applies without
    // rebuilding the window.
    connect(site, &QPushButton::clicked, this, [] { OpenAddress(WebSiteAddress()); });
    connect(forum, &QPushButton::clicked, this, [] { OpenAddress(ForumAddress()); });
    connect(close, &QPushButton::clicked, this, &QWidget::close);
}

QString TFrmAbout::WebSiteAddress() {
    return QString::fromStdString(Configuration.serviceHosts.ProductWebSite.load());
}

QString TFrmAbout::ForumAddress() {
    QString site = WebSiteAddress();
    // All trailing slashes go, so the joined path has just one; an empty site gives "/forum".
    while (site.endsWith('/'))
        site.chop(1);
    return site + "/forum";
}

// The constructor leaves the label empty; the text is set here, before the base class handles the
// event.
void TFrmAbout::showEvent(QShowEvent *event) {
    version_->setText("Version " + QString::fromStdString(GetProgramVersion()));
    QWidget::showEvent(event);
}

TFrmAbout *FrmAbout() {
    // Has no parent and is not set to delete on close, so closing only hides it and the pointer
    // stays usable.
    static TFrmAbout *window = new TFrmAbout;
    return window;
}
