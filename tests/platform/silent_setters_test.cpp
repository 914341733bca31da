// Setting controls from code without firing their handlers, and radio-button groups with values.
#include "platform/ui/silent_setters.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QRadioButton>
#include <QWidget>

namespace {

// Qt widgets need one application object, created on the first call and shared by the tests.
// QApplication keeps references to argc and argv, so these are static too. The platform variable
// must be set before construction, which is when Qt picks its platform plugin.
QApplication& App() {
    static int argc = 1;
    static char name[] = "viz4_platform_tests";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

TEST(SilentSetters, HandlersDoNotFire) {
    App();
    QCheckBox box;
    QGroupBox group;
    group.setCheckable(true);
    // A group box starts checked once it is checkable; clearing it makes the silent call below a
    // real change.
    group.setChecked(false);
    int fired = 0;
    QObject::connect(&box, &QCheckBox::toggled, [&] { ++fired; });
    QObject::connect(&box, &QCheckBox::stateChanged, [&] { ++fired; });
    QObject::connect(&group, &QGroupBox::toggled, [&] { ++fired; });
    SetCheckBoxSilently(&box, true);
    SetGroupBoxCheckedSilently(&group, true);
    EXPECT_TRUE(box.isChecked());
    EXPECT_TRUE(group.isChecked());
    EXPECT_EQ(fired, 0);
    SetCheckBoxSilently(nullptr, true); // ignored
    box.setChecked(false);              // a change that is not silent does fire
    // One change of the box fires toggled and stateChanged, hence 2, and proves that the
    // connections still work after the silent calls.
    EXPECT_EQ(fired, 2);
}

TEST(SilentSetters, RadioButtonGroupsWithValues) {
    App();
    QWidget owner;
    // Buttons with the same parent exclude each other by default, and the owner deletes them.
    auto* a = new QRadioButton(&owner);
    auto* b = new QRadioButton(&owner);
    auto* c = new QRadioButton(&owner);
    a->setObjectName("sRadioButton1");
    b->setObjectName("sRadioButton2");
    c->setObjectName("sRadioButton5");
    int fired = 0;
    QObject::connect(b, &QRadioButton::toggled, [&] { ++fired; });
    const std::vector<std::string> names{"sRadioButton1", "sRadioButton2", "sRadioButton5"};
    const std::vector<int> values{10, 20, 50};

    // The last argument selects the mode: -1 reads the value of the checked button, another value
    // checks the button paired with it.
    EXPECT_EQ(RadioButtonsValue(&owner, names, values, -1), -1); // none checked
    // A setting call returns -1, not the value set; 20 is second in values, so the second name,
    // button b, is checked.
    EXPECT_EQ(RadioButtonsValue(&owner, names, values, 20), -1);
    EXPECT_TRUE(b->isChecked());
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(RadioButtonsValue(&owner, names, values, -1), 20);
    // Names are built from prefix and number, so 5 gives sRadioButton5, which is paired with 50.
    // The result is -1 although b was checked before.
    EXPECT_EQ(RadioButtonsValueByNumber(&owner, {1, 2, 5}, values, 50, "sRadioButton"), -1);
    EXPECT_TRUE(c->isChecked());
    EXPECT_FALSE(b->isChecked());
    EXPECT_EQ(fired, 0); // the button that went off stayed quiet too
    EXPECT_EQ(RadioButtonsValueByNumber(&owner, {1, 2, 5}, values, -1, "sRadioButton"), 50);
    // Three names against two values gives -1 even though a button is checked.
    EXPECT_EQ(RadioButtonsValue(&owner, names, {10, 20}, -1), -1); // mismatched lengths
}

} // namespace
