"""Arbeitet im Hintergrund: hier stünde die Warteschlange der Bestellungen."""
import time

while True:
    print("worker: nichts zu tun", flush=True)
    time.sleep(60)
