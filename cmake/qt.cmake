# Qt 6 Widgets for the windows. Only the targets that draw link it: the kit
# (app/ui/kit), the test support beside it (app/ui/testing), the screens that
# come later and the program; app/ui/core and every folder below never see a
# Qt header. Qt's test library is not used: its targets define the build
# folder as a macro, which would make every clone's compile differ in the
# cache; the few helpers tests need (qWaitFor) are in Qt Core.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets DBus Svg)

# Qt libraries need position-independent code (Qt6::Core asks for -fPIC), so
# the Qt targets get precompiled header sets of their own.
if(QM_PCH)
  qm_pch_holder(qm_pch_qt qt.h QM_WARNINGS Qt6::Widgets Qt6::DBus)
  if(QM_TESTS)
    qm_pch_holder(qm_pch_qt_test qt_test.h QM_TEST_OPTIONS GTest::gtest GTest::gmock Qt6::Widgets Qt6::DBus)
  endif()
endif()
