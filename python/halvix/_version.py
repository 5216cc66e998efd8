# The library's version (HALVIX_VERSION_STRING in include/halvix.h), which
# the build checks this against.
__version__ = "0.1.0"
