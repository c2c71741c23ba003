"""End-to-end fixture for Halyard: real BIRD 2 and runit in network namespaces."""
