# Prints where packages go under an install prefix, relative to it, for the
# Python running this: on Debian the folders its python3 reads for /usr
# (lib/python3/dist-packages) and for any other prefix, as for /usr/local
# (lib/python3.X/dist-packages); elsewhere the prefix's site-packages.
import os
import sys
import sysconfig

prefix = sys.argv[1].rstrip("/") or "/"
if "deb_system" in sysconfig.get_scheme_names():
    if prefix == "/usr":
        path = sysconfig.get_path("purelib", "deb_system", vars={"base": "/usr"})
        root = "/usr"
    else:
        path = sysconfig.get_path("purelib", "posix_local", vars={"base": "/usr"})
        root = "/usr/local"
else:
    root = "/prefix"
    path = sysconfig.get_path("purelib", "posix_prefix", vars={"base": root, "platbase": root})
print(os.path.relpath(path, root))
