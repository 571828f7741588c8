"""What the test peers in this folder share about their own process."""

import os
import signal
import threading
import time


def stop_with_parent():
    """Ends this process (as SIGTERM does) once the process that started it has ended."""
    parent = os.getppid()
    if parent == 1:
        return

    def watch():
        while os.getppid() == parent:
            time.sleep(0.5)
        os.kill(os.getpid(), signal.SIGTERM)

    threading.Thread(target=watch, daemon=True).start()
