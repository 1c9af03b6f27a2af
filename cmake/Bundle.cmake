# The Velotrace plug-in: Velotrace.ofx.bundle/Contents/Linux-x86-64/Velotrace.ofx.
#
# Its effects come from the libraries listed in the global property VTC_PLUGIN_LIST_LIBS, one of
# which defines OFX::Plugin::getPluginIDs (a folder adds itself with
# set_property(GLOBAL APPEND PROPERTY VTC_PLUGIN_LIST_LIBS <lib>)). Without them the bundle
# offers no effect. The telemetry core is linked whole so that its C interface is exported.

get_property(vtc_plugin_list_libs GLOBAL PROPERTY VTC_PLUGIN_LIST_LIBS)
set(vtc_bundle_sources)
if(NOT vtc_plugin_list_libs)
    set(vtc_bundle_sources ${PROJECT_SOURCE_DIR}/ofx/no_plugins.cpp)
endif()
set(vtc_bundle_whole)
if(TARGET vtc_core)
    list(APPEND vtc_bundle_whole vtc_core)
endif()

vtc_add_ofx_bundle(velotrace_bundle
    NAME Velotrace
    SOURCES ${vtc_bundle_sources}
    LIBS ${vtc_plugin_list_libs}
    WHOLE_ARCHIVE_LIBS ${vtc_bundle_whole})

set(VTC_OFX_PLUGIN_DIR "/usr/OFX/Plugins" CACHE PATH "The system's OpenFX plug-in folder")
install(TARGETS velotrace_bundle
    LIBRARY DESTINATION ${VTC_OFX_PLUGIN_DIR}/Velotrace.ofx.bundle/Contents/Linux-x86-64)
