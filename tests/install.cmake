# The install test runs the built program, the install step and the desktop
# entry check: it needs the programs built and the cmake that built them.
if(TARGET tst_install)
    add_dependencies(tst_install ostrel_wendrel ow_data)
    if(TARGET kw_openwith)
        add_dependencies(tst_install kw_openwith)
    endif()
    if(TARGET ow_app_icons)
        add_dependencies(tst_install ow_app_icons)
    endif()
    set_property(TEST tst_install APPEND PROPERTY ENVIRONMENT "OW_CMAKE=${CMAKE_COMMAND}")
endif()
