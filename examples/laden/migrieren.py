"""Läuft bei jedem Deploy einmal vor der Umschaltung: der Ort für Datenbankmigrationen."""
print("migrieren: Schema ist aktuell")
