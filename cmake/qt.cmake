# Qt 6 Widgets for the windows. Only the targets that draw link it: the kit
# (app/ui/kit), the test support beside it (app/ui/testing), the screens that
# come later and the program; app/ui/core and every folder below never see a
# Qt header. The screens' tests send their key and mouse events through Qt's
# test library.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets DBus Svg Test)
# Qt's test library defines the test program's source and build folders as
# macros (QT_TESTCASE_SOURCEDIR, QT_TESTCASE_BUILDDIR) for QFINDTESTDATA and
# QTEST_MAIN, neither of which our tests use. An absolute path on a compile
# command makes every clone's compiles differ in the compiler cache, so those
# two are dropped and the library's other definitions kept. The folders'
# CMakeLists find the library here, so every test program links this target.
get_target_property(qm_qt_test_definitions Qt6::Test INTERFACE_COMPILE_DEFINITIONS)
list(FILTER qm_qt_test_definitions EXCLUDE REGEX "^QT_TESTCASE_(SOURCE|BUILD)DIR=")
set_target_properties(Qt6::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${qm_qt_test_definitions}")

# Qt libraries need position-independent code (Qt6::Core asks for -fPIC), so
# the Qt targets get precompiled header sets of their own.
if(QM_PCH)
  qm_pch_holder(qm_pch_qt qt.h QM_WARNINGS Qt6::Widgets Qt6::DBus)
  if(QM_TESTS AND NOT QM_TEST_LAUNCHER)
    qm_pch_holder(qm_pch_qt_test qt_test.h QM_TEST_OPTIONS GTest::gtest GTest::gmock Qt6::Widgets Qt6::DBus)
  endif()
endif()
