# Included by USBPan/CMakeLists.txt for the host build (paths from USBPan/).
# The panel on the simulated machine with the real USB driver, which the PnP
# manager loads for the simulated device: the program started as a process
# of its own, a person at its menus, tray icon and controls.
q57_kernel_library(q57_panel_driver_side tests/DriverSide.cpp)
target_link_libraries(q57_panel_driver_side PUBLIC q57_driver_rig q57_platform_usb_control)

find_package(PNG REQUIRED)
q57_add_test(panel_ui_test
  SOURCES
    tests/PanelFixture.cpp
    tests/StartUpTest.cpp
    tests/CommandsTest.cpp
    tests/DeviceChangeTest.cpp
    tests/PersistenceTest.cpp
    tests/DriverInfoTest.cpp
    tests/ScreenshotTest.cpp
  LIBS
    q57_panel_ui
    q57_panel_driver_side
    q57_session_client
    q57_control_gallery
    q57_platform_gui_control
    q57_platform_um_control
    PNG::PNG)
target_compile_definitions(panel_ui_test PRIVATE Q57_PANEL_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests")
q57_program_resources(panel_ui_test ${CMAKE_SOURCE_DIR}/USBPan/q57MZUSBPan.rc)
