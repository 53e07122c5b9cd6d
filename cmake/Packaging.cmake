# Installing and packaging: where each file goes on a desktop, and the Debian package built
# from that install tree.

# The program reports the project's version (`kvelta --version`).
target_compile_definitions(kvelta PRIVATE KVELTA_VERSION="${PROJECT_VERSION}")
