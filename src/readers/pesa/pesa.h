// Family folder readers/pesa/: PESA routers, serial (pesaa) and PERC2000 over TCP (pesae,
// pesane, pesaelink), and the Sierra Ponderosa on the PESA serial core (sierraa), sharing
// pesaser.
#pragma once
